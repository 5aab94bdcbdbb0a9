#include "ui/EulaDlg.h"
#include "ui/ResourceIds.h"

#include "ui/DialogUnits.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/Codec.h"
#include "settings/AppContext.h"

namespace zentavo::ui {

QString CEulaDlg::LicenceText() {
    QFile file(":/eula.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The stored text with its CR LF line ends as the text box shows them.
    QString text = QString::fromStdString(
        platform::GbkToUtf8Replacing(std::string_view(bytes.constData(), bytes.size())));
    text.replace("\r\n", "\n");
    return text;
}

CEulaDlg::CEulaDlg(CAppContext& context, QWidget* parent) : QDialog(parent), m_context(context) {
    setObjectName(ids::ObjectName(ids::kEulaDialog));
    setWindowTitle("Zentavo 最终用户许可协议(EULA)");
    setFont(DialogFont());
    const DialogUnits du(font());
    setFixedSize(du.Size(370, 265));
    auto* text = new QPlainTextEdit(this);
    text->setObjectName("1026");
    text->setGeometry(du.Rect(7, 7, 356, 232));
    const QString licence = LicenceText();
    text->setPlainText(licence.isEmpty() ? QStringLiteral("（许可协议文本缺失）") : licence);
    auto* agree = new QPushButton("同意", this);
    agree->setObjectName("1027");
    agree->setGeometry(du.Rect(111, 244, 50, 14));
    auto* refuse = new QPushButton("拒绝", this);
    refuse->setObjectName("1028");
    refuse->setGeometry(du.Rect(177, 244, 50, 14));
    connect(agree, &QPushButton::clicked, this, [this] {
        m_context.AcceptEula();
        accept();
    });
    connect(refuse, &QPushButton::clicked, this, [this] {
        emit refused();
        reject();
    });
    if (parent) {
        const QRect area = parent->frameGeometry();
        move(area.center() - rect().center());
    }
}

} // namespace zentavo::ui
