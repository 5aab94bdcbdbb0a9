#pragma once

#include <QString>

// The numbers the program's windows, controls and commands are known by. Every window and
// control carries its number as its object name (ObjectName below), so tests and the desktop
// tools find them; the code names them here and nowhere else.
namespace zentavo::ui::ids {

// Windows.
enum Dialog : int {
    kAboutDialog = 100,
    kMainDialog = 129,
    kEulaDialog = 226,
    kAddonDialog = 228,
    kSettingDialog = 231,
    kLoginDialog = 233,
    kAddonSaveDialog = 239,
    kAddonSaveUploadDialog = 240,
    kAddonSaveDownloadDialog = 241,
};

// The main window's controls.
enum MainControl : int {
    kHideButton = 1000,
    kCloseButton = 1001,
    kTitleLabel = 1002,
    kNewsPage = 1003,
    kLoginButton = 1004,
    kUploadButton = 1005,
    kDownloadButton = 1006,
    kManagerButton = 1007,
    kLogButton = 1008,
    kVelkinButton = 1009,
    kAddonSaveButton = 1010,
    kDatabaseButton = 1011,
    kQuickUpdateButton = 1012,
    kFileMenuLabel = 1013,
    kSettingsMenuLabel = 1014,
    kHelpMenuLabel = 1015,
    kProgressBar = 1016,
    kStartGameButton = 1017,
    kEditionBox = 1019,
    kLoginCaption = 1023,
    kLogCaption = 1024,
};

// The main window's commands: its menus, the tray's and the menu labels' keys.
enum Command : int {
    kFileMenuCommand = 32793,
    kSettingsCommand = 32794,
    kHelpMenuCommand = 32795,
    kLogInCommand = 32797,
    kLogOutCommand = 32798,
    kUploadCommand = 32799,
    kDownloadCommand = 32800,
    kExitCommand = 32801,
    kGameZoneCommand = 32802,
    kForumCommand = 32803,
    kShowWindowCommand = 32805,
    kStartGameCommand = 32806,
    kAboutCommand = 57664,
};

// Controls the dialogs share.
enum DialogControl : int {
    kDialogIcon = 1034,
    kDialogStatus = 1035,
};

// The add-on manager's controls.
enum AddonControl : int {
    kAddonList = 1028,
    kTickAll = 1029,
    kTickInverse = 1030,
    kTickInstalled = 1031,
    kTickNotInstalled = 1032,
    kTickNeedsUpdate = 1033,
    kAddonProgress = 1036,
};

// The popup menus (object names "215-<index>").
inline constexpr int kMenuResource = 215;
enum Popup : int { kFilePopup = 0, kHelpPopup = 1, kTrayPopup = 2 };

inline QString ObjectName(int id) {
    return QString::number(id);
}

} // namespace zentavo::ui::ids
