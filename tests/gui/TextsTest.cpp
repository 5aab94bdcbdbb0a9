/*
 * Checks the exact texts the player sees on a window built by the shared fixture: each popup's
 * title and items in order, each button's caption and tool tip, and the licence dialog's caption
 * and buttons. The popup and button tests wait for the logged-out state before reading, so the
 * expected texts are those of that state.
 */
#include "WindowFixture.h"

#include <algorithm>

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "ui/EulaDlg.h"

namespace zentavo::test {
namespace {

// The texts the player reads where no other test looks: the three popups item by item
// (a separator is ""), the buttons' tool tips, the licence dialog's caption and buttons.
class TextsTest : public WindowFixture {};

// Returns a menu's item texts in menu order. Each separator becomes an empty string, so the
// expected lists show where the separators fall.
std::vector<std::string> ItemTexts(const QMenu* menu) {
    std::vector<std::string> texts;
    for (const QAction* action : menu->actions())
        texts.push_back(action->isSeparator() ? "" : action->text().toStdString());
    return texts;
}

TEST_F(TextsTest, ThePopupsListTheirItemsInOrder) {
    ui::CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    const std::vector<std::vector<std::string>> popups = {
        {"账号登陆(&L)", "账号注销(&Q)", "", "配置上传(&U)", "配置下载(&D)", "", "退出(&E)"},
        {"剑叁专区", "剑叁论坛", "", "关于(&A)"},
        {"显示窗口", "启动剑叁", "", "剑叁专区", "剑叁论坛", "", "退出"},
    };
    const char* titles[] = {"文件(&F)", "帮助(&H)", "托盘"};
    // Popup indexes 0 to 2 match titles and popups by position, so all three lists must keep the
    // same order.
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(titles[index]);
        EXPECT_EQ(window.Popup(index)->title().toStdString(), titles[index]);
        EXPECT_EQ(ItemTexts(window.Popup(index)), popups[index]);
    }
    // The labels that open the first two and the settings.
    EXPECT_EQ(LabelText("1013"), "文件(&F)");
    EXPECT_EQ(LabelText("1014"), "设置(&S)");
    EXPECT_EQ(LabelText("1015"), "帮助(&H)");
}

TEST_F(TextsTest, TheButtonsShowTheirCaptionsAndToolTips) {
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    struct Case {
        const char* id;
        const char* text;
        const char* tip;
    };
    // An empty tip means the button must carry no tool tip at all.
    const Case cases[] = {
        {"1000", "-", "最小化窗口"},
        {"1001", "x", "关闭窗口"},
        {"1004", "登录", ""},
        {"1005", "上传", ""},
        {"1006", "下载", ""},
        {"1007", "管理", ""},
        {"1008", "日志", ""},
        {"1009", "Velkin", ""},
        {"1010", "插件保存", "上传单体插件到服务器保存"},
        {"1011", "数据库", ""},
        {"1012", "快速更新", ""},
        {"1017", "开始游戏", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Button(c.id)->text().toStdString(), c.text);
        EXPECT_EQ(Button(c.id)->toolTip().toStdString(), c.tip);
    }
}

TEST_F(TextsTest, TheLicenceDialogHasItsCaptionAndTwoAnswers) {
    MakeWindow();
    // The dialog is built with no parent and never shown; the test only reads its texts.
    ui::CEulaDlg licence(*m_context, nullptr);
    EXPECT_EQ(licence.windowTitle().toStdString(), "Zentavo 最终用户许可协议(EULA)");
    std::vector<std::string> buttons;
    for (const QPushButton* button : licence.findChildren<QPushButton*>())
        buttons.push_back(button->text().toStdString());
    // findChildren promises no order, so the labels are sorted before they are compared with the
    // expected pair.
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{"同意", "拒绝"}));
}

} // namespace
} // namespace zentavo::test
