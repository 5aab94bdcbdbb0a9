/*
 * Drives the main window's CColorProgress bar from two sides. The window tests send run messages
 * through the window's notify target, from a worker thread or directly. They then read back the
 * bar's text and position, the 1008 button text, the 1024 label and the URL the web area
 * requested. The drawing tests build a bar alone under a plain parent, render it to an image and
 * count pixels near given colours to check the fill, the frame and where the text sits.
 */
#include "WindowFixture.h"

#include <thread>

#include <QImage>

#include "addons/RunMessages.h"

namespace zentavo::test {
namespace {

class ProgressDisplayTest : public WindowFixture {};

// One message of a run, and what the bar must show once the window has handled it.
struct RunStep {
    unsigned msg;
    std::uintptr_t number; // wParam when text is null
    const char* text;      // wParam as a text pointer
    std::intptr_t lParam;
    const char* shown; // what the bar says afterwards
    int position;
};

// Every message a quick update sends, in the order a run sends them, from a worker thread
// through the window's notify target, each showing on the bar before the worker goes on.
TEST_F(ProgressDisplayTest, TheBarFollowsEveryRunMessage) {
    // The steps are checked in order, each against the state the earlier ones left.
    // WM_CATALOG_READY, WM_INSTALL_START and WM_ADDON_INSTALLED leave text and position as they
    // were. A progress message with text and lParam 37 shows that text plus "(37%)" at position
    // 37. With lParam kRunFailed, a null text brings back the bare title at 0, and a given text is
    // shown alone.
    const RunStep steps[] = {
        {WM_UPDATE_STAGE, 1, nullptr, 0, "正在下载服务器配置...", 0},
        {WM_UPDATE_STAGE, 2, nullptr, 0, "正在下载插件配置...", 0},
        {WM_UPDATE_STAGE, 3, nullptr, 0, "开始对比本地插件...", 0},
        {WM_CATALOG_READY, 0, nullptr, 0, "开始对比本地插件...", 0},
        {WM_INSTALL_START, 0, nullptr, 0, "开始对比本地插件...", 0},
        {WM_UPDATE_PROGRESS, 0, "正在下载插件安装包", 0, "正在下载插件安装包(0%)", 0},
        {WM_UPDATE_PROGRESS, 0, "正在下载插件安装包", 37, "正在下载插件安装包(37%)", 37},
        {WM_UPDATE_PROGRESS, 0, "正在下载插件安装包", 100, "正在下载插件安装包(100%)", 100},
        {WM_ADDON_INSTALLED, 0, "DBM", 0, "正在下载插件安装包(100%)", 100},
        {WM_UPDATE_PROGRESS, 0, "团队监控", 50, "团队监控(50%)", 50},
        {WM_UPDATE_DONE, kDoneInstalled, nullptr, 0, "所有插件更新完成", 100},
        {WM_UPDATE_DONE, kDoneNothingToInstall, nullptr, 0, "没有需要更新的插件", 100},
        {WM_UPDATE_PROGRESS, 0, nullptr, kRunFailed, "Zentavo", 0},
        {WM_UPDATE_PROGRESS, 0, "插件更新超时：本次更新超过了允许的 600 秒，已停止", kRunFailed,
         "插件更新超时：本次更新超过了允许的 600 秒，已停止", 0},
    };
    ui::CMainDlg& window = MakeWindow();
    // The first step is sent only once the window is logged out, when the bar shows the bare
    // title.
    ASSERT_TRUE(WaitLoggedOut());
    EXPECT_EQ(Progress()->DisplayedText().toStdString(), "Zentavo");
    for (const RunStep& step : steps) {
        SCOPED_TRACE(step.shown);
        // Set only after Send has returned, so it tells the UI thread the worker is past the
        // message.
        std::atomic<bool> sent = false;
        std::thread worker([&] {
            // The text lives on the worker's stack, as the engine's does.
            const std::string text = step.text ? step.text : "";
            // When there is text, the pointer into the worker's own string is passed; otherwise
            // the step's number is. The bar must therefore copy the text before the worker's stack
            // goes away, or the check after join would fail.
            const std::uintptr_t w =
                step.text ? reinterpret_cast<std::uintptr_t>(text.c_str()) : step.number;
            window.NotifyTarget().Send(step.msg, w, step.lParam);
            sent = true;
        });
        // The UI thread keeps processing events until the worker's Send has come back; join then
        // only waits for the thread to finish.
        ASSERT_TRUE(ProcessUntil([&] { return sent.load(); }));
        worker.join();
        EXPECT_EQ(Progress()->DisplayedText().toStdString(), step.shown);
        EXPECT_EQ(Progress()->value(), step.position);
    }
}

TEST_F(ProgressDisplayTest, InstallStartShowsTheChangeLog) {
    ScopedEnv env;
    env.Set("ZENTAVO_LOG_URL", "http://127.0.0.1:9/tools/zentavo/log.txt");
    ui::CMainDlg& window = MakeWindow();
    // WM_INSTALL_START on its own switches the web area to the log page; the button then offers 主页
    // and the label names the home page.
    window.NotifyTarget().Send(WM_INSTALL_START, 0, 0);
    EXPECT_EQ(Button("1008")->text().toStdString(), "主页");
    EXPECT_EQ(LabelText("1024"), "Zentavo主页");
    EXPECT_EQ(window.WebArea()->RequestedUrl().toString().toStdString(),
              "http://127.0.0.1:9/tools/zentavo/log.txt");
}

TEST_F(ProgressDisplayTest, AllUpdatedReturnsToTheNewsAfterFiveSeconds) {
    ScopedEnv env;
    env.Set("ZENTAVO_NEWS_URL", "http://127.0.0.1:9/news/index.html");
    env.Set("ZENTAVO_LOG_URL", "http://127.0.0.1:9/log.txt");
    ui::CMainDlg& window = MakeWindow();
    window.NotifyTarget().Send(WM_INSTALL_START, 0, 0);
    window.NotifyTarget().Send(WM_UPDATE_DONE, kDoneNothingToInstall, 0);
    EXPECT_FALSE(window.NewsTimer().isActive()) << "only wParam 2 arms the timer";
    window.NotifyTarget().Send(WM_UPDATE_DONE, kDoneInstalled, 0);
    ASSERT_TRUE(window.NewsTimer().isActive());
    EXPECT_EQ(window.NewsTimer().interval(), 5000);
    EXPECT_EQ(Button("1008")->text().toStdString(), "主页");
    // 7000 ms gives the 5000 ms wait some room. Once the timer has stopped, the window is back on
    // the news page, whose URL carries from=zentavo and the version as query items.
    ASSERT_TRUE(ProcessUntil([&] { return !window.NewsTimer().isActive(); }, 7000));
    EXPECT_EQ(Button("1008")->text().toStdString(), "日志");
    EXPECT_EQ(LabelText("1024"), "更新日志");
    EXPECT_EQ(window.WebArea()->RequestedUrl().toString().toStdString(),
              "http://127.0.0.1:9/news/index.html?from=zentavo&version=3.04");
}

TEST_F(ProgressDisplayTest, TheLogButtonPressedTwiceReturnsToTheNews) {
    ScopedEnv env;
    env.Set("ZENTAVO_NEWS_URL", "http://127.0.0.1:9/news/index.html");
    env.Set("ZENTAVO_LOG_URL", "http://127.0.0.1:9/log.txt");
    ui::CMainDlg& window = MakeWindow();
    EXPECT_EQ(window.WebArea()->RequestedUrl().toString().toStdString(),
              "http://127.0.0.1:9/news/index.html?from=zentavo&version=3.04");
    // The first click shows the log and relabels the button 主页; the second click, below, returns
    // to the news and relabels it 日志.
    QTest::mouseClick(Button("1008"), Qt::LeftButton);
    EXPECT_EQ(Button("1008")->text().toStdString(), "主页");
    EXPECT_EQ(LabelText("1024"), "Zentavo主页");
    EXPECT_EQ(window.WebArea()->RequestedUrl().toString().toStdString(),
              "http://127.0.0.1:9/log.txt");
    QTest::mouseClick(Button("1008"), Qt::LeftButton);
    EXPECT_EQ(Button("1008")->text().toStdString(), "日志");
    EXPECT_EQ(LabelText("1024"), "更新日志");
    EXPECT_EQ(window.WebArea()->RequestedUrl().toString().toStdString(),
              "http://127.0.0.1:9/news/index.html?from=zentavo&version=3.04");
}

// The bar as the window sets it up, rendered: position 37 in mode 2.
class ColorProgressDrawing : public ::testing::Test {
protected:
    // Gives the parent a fixed 12-pixel CJK-capable font and gives the bar a 264 x 24 geometry
    // plus explicit text, fill, background and frame colours, so rendered pixels can be compared
    // with fixed values.
    void SetUp() override {
        m_parent.resize(300, 100);
        QFont font;
        font.setFamilies({"WenQuanYi Micro Hei", "Noto Sans CJK SC"});
        font.setPixelSize(12);
        m_parent.setFont(font);
        m_bar = new ui::CColorProgress(&m_parent);
        m_bar->setGeometry(10, 10, 264, 24);
        m_bar->SetTextColours(QColor(255, 255, 0), QColor(0, 0, 0));
        // Two lists of four colours. The checks below find the first list right of the fill's end
        // and the second left of it, with each list's first entry near the top edge and its last
        // near the bottom.
        m_bar->SetColours({QColor(217, 250, 234), QColor(197, 230, 214), QColor(167, 200, 184),
                           QColor(197, 230, 214)},
                          {QColor(187, 220, 204), QColor(107, 140, 124), QColor(57, 90, 74),
                           QColor(127, 160, 144)});
        m_bar->SetFrameColour(QColor(98, 65, 81));
    }
    // Converted to RGB32 so pixel() values compare channel by channel, with no alpha involved.
    QImage Render() const { return m_bar->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // True when red, green and blue are each within the tolerance of the wanted colour; alpha is
    // ignored.
    static bool Near(QRgb pixel, QColor want, int tolerance = 12) {
        return std::abs(qRed(pixel) - want.red()) <= tolerance &&
               std::abs(qGreen(pixel) - want.green()) <= tolerance &&
               std::abs(qBlue(pixel) - want.blue()) <= tolerance;
    }
    // Counts pixels within 40 per channel of the colour over the area, with both edges inclusive,
    // so anti-aliased glyph pixels near the colour count too.
    static int CountColour(const QImage& image, QColor colour, QRect area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += Near(image.pixel(x, y), colour, 40) ? 1 : 0;
        return n;
    }

    QWidget m_parent;
    ui::CColorProgress* m_bar = nullptr;
};

TEST_F(ColorProgressDrawing, Position37InModeTwo) {
    m_bar->setValue(37);
    m_bar->SetText(ui::CColorProgress::Mode::TextWithPercent, "正在下载插件安装包");
    EXPECT_EQ(m_bar->DisplayedText().toStdString(), "正在下载插件安装包(37%)");
    const QImage image = Render();
    ASSERT_EQ(image.size(), QSize(264, 24));
    // Integer arithmetic: 264 * 37 = 9768, and 9768 / 100 gives 97.
    const int filled = 264 * 37 / 100; // 97
    EXPECT_EQ(m_bar->FilledWidth(), filled);
    // The frame along the top and bottom edges, away from the rounded corners.
    for (int x : {6, 132, 257}) {
        EXPECT_TRUE(Near(image.pixel(x, 0), QColor(98, 65, 81), 2)) << x;
        EXPECT_TRUE(Near(image.pixel(x, 23), QColor(98, 65, 81), 2)) << x;
    }
    // Left of the fill's end the bar colours, right of it the background, in both halves
    // (sampled near the ends, clear of the text).
    EXPECT_TRUE(Near(image.pixel(4, 1), QColor(187, 220, 204), 16));
    EXPECT_TRUE(Near(image.pixel(4, 22), QColor(127, 160, 144), 16));
    EXPECT_TRUE(Near(image.pixel(258, 1), QColor(217, 250, 234), 16));
    EXPECT_TRUE(Near(image.pixel(258, 22), QColor(197, 230, 214), 16));
    // The fill ends where the position says: the upper half changes colour between 96 and 98.
    EXPECT_TRUE(Near(image.pixel(filled - 1, 3), QColor(177, 210, 194), 24));
    EXPECT_TRUE(Near(image.pixel(filled + 1, 3), QColor(214, 247, 231), 12));
    EXPECT_FALSE(Near(image.pixel(filled - 1, 3), QColor(214, 247, 231), 6));
    // The text: yellow letters with black outline, centred.
    const int yellow = CountColour(image, QColor(255, 255, 0), QRect(0, 0, 264, 24));
    const int black = CountColour(image, QColor(0, 0, 0), QRect(0, 0, 264, 24));
    // The outline must have at least half as many pixels as the letters. The left half of the bar
    // must hold between a quarter and three quarters of the yellow.
    EXPECT_GT(yellow, 60);
    EXPECT_GT(black, yellow / 2);
    const int leftYellow = CountColour(image, QColor(255, 255, 0), QRect(0, 0, 132, 24));
    EXPECT_GT(leftYellow, yellow / 4);
    EXPECT_LT(leftYellow, yellow * 3 / 4);
    EXPECT_EQ(CountColour(image, QColor(255, 255, 0), QRect(0, 0, 20, 24)), 0)
        << "the text is centred, not at the left edge";
}

TEST_F(ColorProgressDrawing, ModeOneShowsTheTextAloneAndALongTextEndsInAnEllipsis) {
    m_bar->setValue(80);
    m_bar->SetText(ui::CColorProgress::Mode::Text, "Zentavo");
    EXPECT_EQ(m_bar->DisplayedText().toStdString(), "Zentavo");
    // Sixty copies of one CJK character, far wider than the 264-pixel bar at this font, so the
    // drawn text has to be elided.
    const QString longText(60, QChar(0x4E2D));
    m_bar->SetText(ui::CColorProgress::Mode::Text, longText);
    const QImage image = Render();
    // Elided text reaches near both ends but leaves the frame alone.
    EXPECT_GT(CountColour(image, QColor(255, 255, 0), QRect(2, 2, 30, 20)), 0);
    EXPECT_TRUE(Near(image.pixel(132, 0), QColor(98, 65, 81), 2));
    EXPECT_GT(CountColour(image, QColor(255, 255, 0), QRect(232, 2, 30, 20)), 0);
}

TEST_F(ColorProgressDrawing, NothingIsDrawnBeforeTheColoursAreSet) {
    // A bar given no colours. When it is rendered onto a fully transparent image, every seventh
    // pixel of row 10 must keep alpha 0.
    ui::CColorProgress bare(&m_parent);
    bare.setGeometry(0, 40, 100, 20);
    bare.setValue(50);
    QImage image(bare.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    bare.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    for (int x = 0; x < image.width(); x += 7)
        EXPECT_EQ(qAlpha(image.pixel(x, 10)), 0) << x;
}

TEST_F(ColorProgressDrawing, ARangeOfNoWidthFillsNothing) {
    // A range of 0 to 0 leaves no span to scale the value by; the bar must report no fill and 0
    // percent.
    m_bar->setRange(0, 0);
    m_bar->SetText(ui::CColorProgress::Mode::TextWithPercent, "x");
    EXPECT_EQ(m_bar->FilledWidth(), 0);
    EXPECT_EQ(m_bar->DisplayedText().toStdString(), "x(0%)");
}

} // namespace
} // namespace zentavo::test
