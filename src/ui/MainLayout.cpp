/*
 * Turns the main window's layout, given in dialog units, into pixels of its 620 x 540 skin, builds
 * the title text from the program's version and the user's name, and holds the tables from which
 * the window creates its twelve bitmap buttons and twelve labels.
 */
#include "ui/MainLayout.h"

#include "platform/BuildSettings.h"
#include "ui/DialogUnits.h"
#include "ui/ResourceIds.h"

namespace zentavo::ui {

QString MainTitleText(const QString& userName) {
    const QString title = QString("Zentavo V%1 ").arg(platform::ProgramVersion());
    // Logged out, the title keeps its trailing space; logged in, it is trimmed first, so with
    // version 3.04 and name "abc" the text is "Zentavo V3.04 [abc]" with one space before the
    // bracket.
    return userName.isEmpty() ? title : title.trimmed() + QString(" [%1]").arg(userName);
}

QRect MainDluRect(int x, int y, int w, int h) {
    // The ratio is 411 units to 620 pixels across, so a button at x = 367 lands about 554 pixels
    // from the left edge.
    return DialogUnits(kMainLayoutUnits, kMainWindowSize).Rect(x, y, w, h);
}

namespace {
constexpr ButtonCells kSmall{{19, 19}, 3, 0, 2, 1, -1};
constexpr ButtonCells kIcon{{31, 31}, 4, 0, 1, 2, 3};
constexpr ButtonCells kWide{{76, 26}, 4, 0, 1, 2, 3};
} // namespace

// In the order the window binds them.
const ButtonSpec kMainButtons[12] = {
    {ids::kHideButton, "-", 367, 7, "203_minimise", kSmall, "最小化窗口"},
    {ids::kCloseButton, "x", 382, 7, "204_close", kSmall, "关闭窗口"},
    {ids::kLoginButton, "登录", 29, 47, "206_login", kIcon, ""},
    {ids::kUploadButton, "上传", 73, 47, "208_upload", kIcon, ""},
    {ids::kDownloadButton, "下载", 118, 47, "207_download", kIcon, ""},
    {ids::kManagerButton, "管理", 159, 47, "212_manage", kIcon, ""},
    {ids::kLogButton, "日志", 200, 47, "211_log", kIcon, ""},
    {ids::kVelkinButton, "Velkin", 243, 47, "214_velkin", kIcon, ""},
    {ids::kAddonSaveButton, "插件保存", 281, 47, "213_addon_save", kIcon,
     "上传单体插件到服务器保存"},
    {ids::kDatabaseButton, "数据库", 323, 47, "210_database", kIcon, ""},
    {ids::kStartGameButton, "开始游戏", 264, 313, "218_start_game", kWide, ""},
    {ids::kQuickUpdateButton, "快速更新", 21, 313, "219_quick_update", kWide, ""},
};

const LabelSpec kMainLabels[12] = {
    {ids::kTitleLabel, "", 39, 9, 322, 17},
    {ids::kLoginCaption, "用户登录", 25, 70, 33, 8},
    {-1, "下载配置", 112, 70, 33, 8},
    {-1, "上传配置", 67, 70, 33, 8},
    {-1, "插件管理", 153, 70, 33, 8},
    {ids::kLogCaption, "更新日志", 195, 70, 33, 8},
    {-1, "Velkin语音", 242, 70, 25, 8},
    {-1, "插件保存", 277, 70, 33, 8},
    {-1, "数据库", 323, 70, 25, 8},
    {ids::kFileMenuLabel, "文件(&F)", 24, 31, 30, 8},
    {ids::kSettingsMenuLabel, "设置(&S)", 68, 31, 33, 8},
    {ids::kHelpMenuLabel, "帮助(&H)", 114, 31, 35, 8},
};

} // namespace zentavo::ui
