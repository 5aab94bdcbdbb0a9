/*
 * Turns the catalog run's messages into what the progress bar shows, and formats the bar's text.
 * RunDisplayOf maps each message to a bar position, a text mode and a text. ProgressBarText then
 * renders that result, adding a percentage only in TextWithPercent mode.
 */
#include "addons/RunDisplay.h"

#include "addons/RunMessages.h"

namespace zentavo::addons {

namespace {

RunDisplay TextOnly(int position, std::string text) {
    return {position, RunDisplay::Mode::Text, std::move(text)};
}

} // namespace

// Stage messages sit at position 0 with fixed texts. An unknown stage number shows nothing.
std::optional<RunDisplay> RunDisplayOf(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
    case WM_UPDATE_STAGE:
        switch (wParam) {
        case 1:
            return TextOnly(0, "正在下载服务器配置...");
        case 2:
            return TextOnly(0, "正在下载插件配置...");
        case 3:
            return TextOnly(0, "开始对比本地插件...");
        default:
            return std::nullopt;
        }
    case WM_UPDATE_PROGRESS:
        // A run that ended with a reason (it ran out of time) shows it; one that could not
        // get its configuration shows the program's name.
        if (lParam == kRunFailed)
            return TextOnly(0, wParam ? reinterpret_cast<const char*>(wParam) : "Zentavo");
        // Here lParam is the percent. For example, the title "BagSort" with lParam 37 gives
        // position 37, which ProgressBarText shows as "BagSort(37%)".
        return RunDisplay{static_cast<int>(lParam), RunDisplay::Mode::TextWithPercent,
                          wParam ? reinterpret_cast<const char*>(wParam) : ""};
    case WM_UPDATE_DONE:
        return TextOnly(100, wParam == kDoneNothingToInstall ? "没有需要更新的插件"
                                                             : "所有插件更新完成");
    default:
        return std::nullopt;
    }
}

std::string ProgressBarText(RunDisplay::Mode mode, const std::string& text, int position,
                            int range) {
    if (mode == RunDisplay::Mode::Text)
        return text;
    // A range of zero or less gives 0% instead of dividing by zero. The long long product keeps
    // position * 100 from overflowing an int. For example, position 37 with range 200 gives 3700 /
    // 200 = 18.
    const long long percent = range > 0 ? static_cast<long long>(position) * 100 / range : 0;
    return text + "(" + std::to_string(percent) + "%)";
}

} // namespace zentavo::addons
