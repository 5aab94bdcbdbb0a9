/*
 * Checks what the progress bar shows for each message a run sends. RunDisplayOf takes a message
 * and its two parameters and returns an optional position, mode and text. ProgressBarText then
 * renders that text for a mode. Messages that leave the bar alone, such as the catalog and install
 * notices, give no display.
 */
#include <gtest/gtest.h>

#include "addons/RunDisplay.h"
#include "addons/RunMessages.h"

namespace zentavo::addons {
namespace {

TEST(RunDisplay, EveryRunMessageAsTheProgressBarShowsIt) {
    const char* title = "插件标题";
    // wParam carries the title's address as an integer, the way a window message carries text, and
    // RunDisplayOf reads the title back through it.
    const auto text = reinterpret_cast<std::uintptr_t>(title);
    using Mode = RunDisplay::Mode;
    // Each row pairs a message and its parameters with the display expected, or nullopt where the
    // bar is not touched.
    struct Row {
        unsigned msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::optional<RunDisplay> shown;
    };
    const Row rows[] = {
        {WM_UPDATE_STAGE, 1, 0, RunDisplay{0, Mode::Text, "正在下载服务器配置..."}},
        {WM_UPDATE_STAGE, 2, 0, RunDisplay{0, Mode::Text, "正在下载插件配置..."}},
        {WM_UPDATE_STAGE, 3, 0, RunDisplay{0, Mode::Text, "开始对比本地插件..."}},
        {WM_UPDATE_PROGRESS, text, 37, RunDisplay{37, Mode::TextWithPercent, title}},
        {WM_UPDATE_PROGRESS, 0, kRunFailed, RunDisplay{0, Mode::Text, "Zentavo"}},
        // A run that ended early says why, without a percentage.
        {WM_UPDATE_PROGRESS, text, kRunFailed, RunDisplay{0, Mode::Text, title}},
        {WM_UPDATE_DONE, 1, 0, RunDisplay{100, Mode::Text, "没有需要更新的插件"}},
        {WM_UPDATE_DONE, 2, 0, RunDisplay{100, Mode::Text, "所有插件更新完成"}},
        {WM_CATALOG_READY, 0, 0, std::nullopt},
        {WM_ADDON_INSTALLED, text, 0, std::nullopt},
        {WM_INSTALL_START, 0, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        // Several rows share a message number, so the trace adds lParam to tell a failing row
        // apart.
        SCOPED_TRACE(std::to_string(row.msg) + " " + std::to_string(row.lParam));
        const auto shown = RunDisplayOf(row.msg, row.wParam, row.lParam);
        // ASSERT ends the test on a mismatch, so row.shown is never dereferenced when it is empty.
        ASSERT_EQ(shown.has_value(), row.shown.has_value());
        if (shown) {
            EXPECT_EQ(shown->position, row.shown->position);
            EXPECT_EQ(shown->mode, row.shown->mode);
            EXPECT_EQ(shown->text, row.shown->text);
        }
    }
}

TEST(RunDisplay, TheBarsTextInEachMode) {
    using Mode = RunDisplay::Mode;
    EXPECT_EQ(ProgressBarText(Mode::TextWithPercent, "正在下载插件安装包", 37),
              "正在下载插件安装包(37%)");
    // The optional fourth argument is a total. 1 of 3 gives 33 because the result is truncated,
    // and a zero total gives 0% instead of dividing by zero.
    EXPECT_EQ(ProgressBarText(Mode::TextWithPercent, "x", 1, 3), "x(33%)");
    EXPECT_EQ(ProgressBarText(Mode::TextWithPercent, "x", 5, 0), "x(0%)");
    // Text mode ignores the position and shows the text alone.
    EXPECT_EQ(ProgressBarText(Mode::Text, "Zentavo", 37), "Zentavo");
}

} // namespace
} // namespace zentavo::addons
