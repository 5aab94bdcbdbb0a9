/*
 * Builds the fixed-size About box from a layout table in dialog units. It fills the label with the
 * program's name and version and the maker's notice, and closes with accept when OK is clicked.
 */
#include "ui/AboutDlg.h"
#include "ui/ResourceIds.h"

#include <QLabel>
#include <QPushButton>

#include "platform/BuildSettings.h"
#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"
#include "ui/Placement.h"

namespace zentavo::ui {

namespace {
// The label's index in kLayout below, counting from zero.
constexpr int kTextRow = 2; // the name, version and notice
constexpr ControlSpec kLayout[] = {
    {-1, ControlKind::Group, "", 7, 7, 165, 55},
    {-1, ControlKind::Icon, "", 21, 27, 20, 20},
    {-1, ControlKind::Label, "", 50, 18, 118, 40},
    {ids::kOkButton, ControlKind::Button, "OK", 122, 64, 50, 14, kDefault},
};
} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(ids::ObjectName(ids::kAboutDialog));
    setWindowTitle("关于");
    setFont(DialogFont());
    // The units are measured after setFont, so every size follows the dialog font.
    const DialogUnits du(font());
    setFixedSize(du.Size(179, 86));
    const DialogControls controls = BuildControls(this, du, kLayout);
    auto* text = controls.At<QLabel>(kTextRow);
    text->setObjectName("about-text");
    text->setText(
        QString("Zentavo V%1\n© Orlenta. 保留所有权利。").arg(platform::ProgramVersion()));
    connect(controls.Get<QPushButton>(ids::kOkButton), &QPushButton::clicked, this,
            &QDialog::accept);
    PlaceWindow(*this, parent);
}

} // namespace zentavo::ui
