/*
 * Fixed UTF-8 texts for the player. They are plain char pointers, so the window can wrap them with
 * QString::fromUtf8 and main can write them unchanged to stderr when no window is shown.
 */
#pragma once

namespace zentavo::updater {

// What the updater shows the player, word for word.
inline constexpr const char* kWindowTitle = "在线升级";
inline constexpr const char* kStartFromProgramText = "请从主程序启动本更新程序。";
inline constexpr const char* kStartFromProgramCaption = "提示";
inline constexpr const char* kCheckingText = "正在检查更新……";
inline constexpr const char* kUpToDateText = "恭喜！您使用的已经是最新版本。";
inline constexpr const char* kNewerText = "发现服务器上有更新版本！";
inline constexpr const char* kDownloadFailedText = "文件下载失败，更新终止。";
// Ends in a space so that text appended after it stays apart.
inline constexpr const char* kDownloadingText = "正在下载 ";
inline constexpr const char* kSwappingText = "下载完成，正在替换文件并重新启动程序……";
inline constexpr const char* kBusyText = "另一个更新程序正在运行。";
inline constexpr const char* kWrongVersionText = "服务器上的版本不是所要的版本，更新终止。";

} // namespace zentavo::updater
