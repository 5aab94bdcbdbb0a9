#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zentavo::addons {

// How the main window's progress bar shows a message of the catalog run (the quick update's
// display); the command line prints the same texts.
struct RunDisplay {
    enum class Mode { Text = 1, TextWithPercent = 2 }; // the bar's text modes
    int position = 0;                                  // 0 to 100
    Mode mode = Mode::Text;
    std::string text;
};

// The display for a run message; nullopt for the messages the bar does not show
// (WM_CATALOG_READY, WM_ADDON_INSTALLED, WM_INSTALL_START). Text wParams are UTF-8 pointers.
std::optional<RunDisplay> RunDisplayOf(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

// The bar's text: the text alone, or in mode 2 the text directly followed by the percentage
// of `position` within 0..`range` in parentheses ("正在下载插件安装包(37%)").
std::string ProgressBarText(RunDisplay::Mode mode, const std::string& text, int position,
                            int range = 100);

} // namespace zentavo::addons
