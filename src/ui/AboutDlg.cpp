#include "ui/AboutDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "platform/BuildSettings.h"
#include "ui/Placement.h"
#include "ui/Skin.h"

namespace zentavo::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("100");
    setWindowTitle("关于");
    setFixedSize(300, 140);
    auto* group = new QGroupBox(this);
    group->setGeometry(11, 11, 276, 88);
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setGeometry(32, 40, 32, 32);
    auto* text = new QLabel(
        QString("Zentavo V%1\n© Orlenta. 保留所有权利。").arg(platform::ProgramVersion()), this);
    text->setObjectName("about-text");
    text->setGeometry(80, 28, 200, 56);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    ok->setGeometry(204, 106, 83, 23);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    PlaceWindow(*this, parent);
}

} // namespace zentavo::ui
