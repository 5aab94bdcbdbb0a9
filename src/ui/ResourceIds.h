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
    kUploadDialog = 235,
    kDownloadDialog = 236,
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
    kOkButton = 1,
    kCancelButton = 2,
    kDialogIcon = 1034,
    kDialogStatus = 1035,
};

// The controls of the dialogs below are numbered per dialog: the same number may stand for
// different controls in different dialogs.

// The licence agreement's controls.
enum EulaControl : int {
    kLicenceText = 1026,
    kAgreeButton = 1027,
    kRefuseButton = 1028,
};

// The settings' controls.
enum SettingControl : int {
    kFormalFolderField = 1026,
    kFormalBrowseButton = 1027,
    kExpFolderField = 1028,
    kExpBrowseButton = 1029,
    kUpdateOnStartBox = 1038,
    kAutorunGameBox = 1039,
};

// The login dialog's controls (its login button is kOkButton).
enum LoginControl : int {
    kKeepLoginBox = 1050,
    kAccountField = 1051,
    kPasswordField = 1052,
    kRegisterLink = 1053,
};

// The backup upload and download dialogs' controls.
enum BackupControl : int {
    kBackupUploadButton = 1005,
    kBackupDownloadButton = 1006,
    kBackupList = 1041,
    kBackupUploadProgress = 1042,
    kBackupRefreshButton = 1044,
    kBackupDeleteButton = 1045,
    kBackupDownloadProgress = 1046,
};

// The add-on save dialog's controls and its two pages'.
enum AddonSaveControl : int {
    kSaveUploadButton = 1005,
    kSaveDownloadButton = 1006,
    kSaveUploadProgress = 1042,
    kSaveRefreshButton = 1044,
    kSaveDownloadProgress = 1046,
    kSaveList = 1047,
    kSaveTabs = 1048,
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
