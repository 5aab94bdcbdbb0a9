/*
 * Builds the add-on save dialog: one tab control, sized in dialog units, holding the upload page
 * and the download page, and sends every way of closing through the two pages' tasks. The
 * constructor makes both pages from the same bridge and account; the download page gets only the
 * manager's context. IsBusy, Abandon and reject each ask both pages, so a close or a quit reaches
 * whichever page is working.
 */
#include "ui/SAddonDlg.h"
#include "ui/ResourceIds.h"

#include <QKeyEvent>
#include <QTabWidget>

#include "addons/UpdateManager.h"
#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"
#include "ui/Placement.h"
#include "ui/SAddonDownloadDlg.h"
#include "ui/SAddonUploadDlg.h"
#include "ui/UiTask.h"

namespace zentavo::ui {

CSAddonDlg::CSAddonDlg(CUiBridge& bridge, CUpdateManager& manager, CloudAccount& account,
                       QWidget* parent)
    : QDialog(parent) {
    setObjectName(ids::ObjectName(ids::kAddonSaveDialog));
    setWindowTitle("插件保存（仅支持正式服）");
    setModal(true);
    const DialogUnits du(font());
    setFixedSize(du.X(329), du.Y(194));

    constexpr ControlSpec kLayout[] = {{ids::kSaveTabs, ControlKind::Tabs, "", 7, 7, 315, 180}};
    m_tabs = BuildControls(this, du, kLayout).Get<QTabWidget>(ids::kSaveTabs);
    m_upload = new CSAddonUploadDlg(bridge, manager, account, m_tabs);
    m_tabs->addTab(m_upload, "插件上传");
    m_download = new CSAddonDownloadDlg(bridge, manager.Context(), account, m_tabs);
    m_tabs->addTab(m_download, "插件下载");
    m_tabs->setCurrentIndex(0);
    // The saved list is loaded when its page is first shown, not before.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Index 1 is the download page, the second tab added. LoadOnce does nothing once a list
        // file has been read, so choosing the tab again does not reload it.
        if (index == 1)
            m_download->LoadOnce();
    });

    PlaceWindow(*this, parent);
}

CSAddonDlg::~CSAddonDlg() = default;

bool CSAddonDlg::IsBusy() const {
    return m_upload->IsBusy() || m_download->IsBusy();
}

void CSAddonDlg::Abandon() {
    m_upload->Abandon();
    m_download->Abandon();
    // done is called directly, so this ending never passes through reject and its stop question.
    done(QDialog::Rejected);
}

void CSAddonDlg::reject() {
    // A page at work keeps the dialog open unless the player agrees to stop it.
    if (!ConfirmStopForClose(this, {&m_upload->Task(), &m_download->Task()}))
        return;
    QDialog::reject();
}

void CSAddonDlg::keyPressEvent(QKeyEvent* event) {
    if (!EscapeClosesOnlyWhileBusy(this, event, IsBusy()))
        QDialog::keyPressEvent(event);
}

} // namespace zentavo::ui
