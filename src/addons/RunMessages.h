#pragma once

#include "platform/FolderLock.h" // kGameFolderBusyText
#include "platform/NotifyTarget.h"

namespace zentavo {

// Messages of a catalog run, sent synchronously to the notify target. Text wParams are
// NUL-terminated UTF-8 char pointers, valid only during the call.

// wParam: 1 reading the server list, 2 downloading Config.ini, 3 comparing with the add-on
// folder.
constexpr unsigned WM_UPDATE_STAGE = WM_USER + 110;
// wParam: the title being downloaded (or "正在下载插件安装包"), lParam: percent 0-100.
// wParam 0 with lParam -1: the server list or Config.ini could not be had; the run ended.
// A text wParam with lParam -1: the run ended early for the reason the text gives (it ran out
// of time); no WM_UPDATE_DONE follows.
constexpr unsigned WM_UPDATE_PROGRESS = WM_USER + 111;
// The catalog is complete and compared.
constexpr unsigned WM_CATALOG_READY = WM_USER + 112;
// wParam: the name of an add-on that was moved into place.
constexpr unsigned WM_ADDON_INSTALLED = WM_USER + 113;
// wParam: 1 nothing needed installing, 2 installation finished.
constexpr unsigned WM_UPDATE_DONE = WM_USER + 114;
// At least one add-on will be installed; downloads begin.
constexpr unsigned WM_INSTALL_START = WM_USER + 115;

constexpr std::intptr_t kRunFailed = -1;
constexpr std::uintptr_t kDoneNothingToInstall = 1;
constexpr std::uintptr_t kDoneInstalled = 2;

// The progress text of the full package download.
inline constexpr const char* kPackageDownloadText = "正在下载插件安装包";

} // namespace zentavo
