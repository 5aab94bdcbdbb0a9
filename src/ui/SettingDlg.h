#pragma once

#include <functional>

#include <QDialog>
#include <QString>

#include "settings/GameInstallations.h"

class QCheckBox;
class QLineEdit;

namespace zentavo {
class CAppContext;
}

namespace zentavo::ui {

// The settings: the game folder of each edition (changed only through "浏览") and the two
// start-up options. Every change is stored the moment it is made; "确定" and "取消" only
// close the dialog, whose result is always 0.
class CSettingDlg : public QDialog {
    Q_OBJECT
public:
    CSettingDlg(CAppContext& context, QWidget* parent);

    // The pixel rectangle of a rectangle in this dialog's units (its font's average
    // character width / 4 across, its height / 8 down).
    QRect DialogUnits(int x, int y, int w, int h) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Browse(GameType edition);

    CAppContext& m_context;
    QLineEdit* m_formal = nullptr;
    QLineEdit* m_exp = nullptr;
    QCheckBox* m_updateOnStart = nullptr;
    QCheckBox* m_autorunGame = nullptr;
};

// The folder browser behind "浏览": the chosen folder, or an empty string when the player
// cancelled. `parent` owns it; `title` is its caption.
using FolderChooser = std::function<QString(QWidget* parent, const QString& title)>;

// Test seam: while set, the settings dialog asks this instead of showing the folder browser.
// Returns the previous chooser.
FolderChooser SetFolderChooserForTesting(FolderChooser chooser);

} // namespace zentavo::ui
