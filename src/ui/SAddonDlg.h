#pragma once

#include <QDialog>

class QTabWidget;

namespace zentavo {
class CUpdateManager;
class CloudAccount;
} // namespace zentavo

namespace zentavo::ui {

class CSAddonUploadDlg;
class CSAddonDownloadDlg;
class CUiBridge;

// The add-on save dialog ("插件保存（仅支持正式服）"): the upload page and the download page
// on two tabs, both living as long as the dialog. Closing it (the close box, Escape) while
// either page works asks whether to stop the work; Escape does nothing otherwise.
class CSAddonDlg : public QDialog {
    Q_OBJECT
public:
    CSAddonDlg(CUiBridge& bridge, CUpdateManager& manager, CloudAccount& account, QWidget* parent);
    ~CSAddonDlg() override;

    bool IsBusy() const;
    // The program quits: the pages' commands are stopped and the dialog ends, busy or not.
    void Abandon();

    CSAddonUploadDlg& UploadPage() { return *m_upload; }
    CSAddonDownloadDlg& DownloadPage() { return *m_download; }

    // The close box comes here too.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTabWidget* m_tabs = nullptr;
    CSAddonUploadDlg* m_upload = nullptr;
    CSAddonDownloadDlg* m_download = nullptr;
};

} // namespace zentavo::ui
