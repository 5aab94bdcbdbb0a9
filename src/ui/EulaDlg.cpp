/*
 * Builds the licence dialog from a fixed control table and fills its text box with the licence
 * read from the program's resources, or with a placeholder when that text is empty. The two
 * buttons are wired here: agreeing stores the acceptance through the context and accepts, and
 * refusing emits refused() and rejects. When a parent is given, the dialog is centred over the
 * parent's frame.
 */
#include "ui/EulaDlg.h"
#include "ui/ResourceIds.h"

#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/Codec.h"
#include "settings/AppContext.h"

namespace zentavo::ui {

namespace {
// The numbers go through the DialogUnits built from the dialog's font, so positions and sizes
// scale with that font.
constexpr ControlSpec kLayout[] = {
    {ids::kLicenceText, ControlKind::TextBox, "", 7, 7, 356, 232},
    {ids::kAgreeButton, ControlKind::Button, "同意", 111, 244, 50, 14},
    {ids::kRefuseButton, ControlKind::Button, "拒绝", 177, 244, 50, 14},
};
} // namespace

QString CEulaDlg::LicenceText() {
    QFile file(":/eula.txt");
    // A missing or unreadable resource gives an empty string, which the constructor turns into the
    // placeholder text.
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
    const DialogControls controls = BuildControls(this, du, kLayout);
    const QString licence = LicenceText();
    controls.Get<QPlainTextEdit>(ids::kLicenceText)
        ->setPlainText(licence.isEmpty() ? QStringLiteral("（许可协议文本缺失）") : licence);
    auto* agree = controls.Get<QPushButton>(ids::kAgreeButton);
    auto* refuse = controls.Get<QPushButton>(ids::kRefuseButton);
    connect(agree, &QPushButton::clicked, this, [this] {
        // The acceptance is stored before accept() ends exec(), so it is already in place when the
        // caller continues.
        m_context.AcceptEula();
        accept();
    });
    connect(refuse, &QPushButton::clicked, this, [this] {
        emit refused();
        reject();
    });
    // rect() already has the fixed size set above, so the two centres line up and the dialog sits
    // in the middle of the parent's frame.
    if (parent) {
        const QRect area = parent->frameGeometry();
        move(area.center() - rect().center());
    }
}

} // namespace zentavo::ui
