#include "ui/AboutDlg.h"
#include "ui/ResourceIds.h"

#include <algorithm>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "platform/BuildSettings.h"
#include "ui/DialogUnits.h"
#include "ui/Placement.h"
#include "ui/Skin.h"

namespace zentavo::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ids::ObjectName(ids::kAboutDialog));
    setWindowTitle("关于");
    setFont(DialogFont());
    const DialogUnits du(font());
    setFixedSize(du.Size(179, 86));
    auto* group = new QGroupBox(this);
    group->setGeometry(du.Rect(7, 7, 165, 55));
    auto* icon = new QLabel(this);
    const QRect iconPlace = du.Rect(21, 27, 20, 20);
    const int side = std::min(iconPlace.width(), iconPlace.height());
    icon->setPixmap(ProgramIcon().pixmap(side, side));
    icon->setGeometry(iconPlace);
    auto* text = new QLabel(
        QString("Zentavo V%1\n© Orlenta. 保留所有权利。").arg(platform::ProgramVersion()), this);
    text->setObjectName("about-text");
    text->setGeometry(du.Rect(50, 18, 118, 40));
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    ok->setGeometry(du.Rect(122, 64, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    PlaceWindow(*this, parent);
}

} // namespace zentavo::ui
