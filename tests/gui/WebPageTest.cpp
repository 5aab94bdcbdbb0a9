/*
 * Tests the main window's web area. OpenInBrowser must pass only web addresses. The news page
 * loads from m_standin's address with the program's query parameters. A link that opens a new
 * window goes to the browser opener and leaves the view where it was. When the engine process
 * cannot start, a label gives the reason. OpenedUrls swaps the browser opener for a recorder for
 * its lifetime, so no case reaches a real browser.
 */
#include "WindowFixture.h"

#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "ui/UrlOpener.h"

namespace zentavo::test {
namespace {

// What would have gone to the desktop's browser, for the life of the object.
class OpenedUrls {
public:
    OpenedUrls() {
        // The recorder reports every URL as opened, so the result of OpenInBrowser depends only on
        // its own check.
        ui::SetBrowserOpener([this](const QUrl& url) {
            urls.push_back(url.toString().toStdString());
            return true;
        });
    }
    // On destruction the opener is reset to an empty function.
    ~OpenedUrls() { ui::SetBrowserOpener({}); }
    std::vector<std::string> urls;
};

TEST(BrowserOpenerTest, OnlyWebAddressesLeaveTheProgram) {
    OpenedUrls opened;
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"http://127.0.0.1:8080/links/forum.html", true},
        {"https://example.org/", true},
        {"HTTPS://example.org/a?b=c", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"mailto:someone@example.org", false},
        {"http:///no-host", false},
        {"", false},
    };
    for (const auto& c : cases) {
        opened.urls.clear();
        EXPECT_EQ(ui::OpenInBrowser(QUrl(c.url)), c.opened) << c.url;
        // A refused address must never reach the opener at all.
        EXPECT_EQ(opened.urls.size(), c.opened ? 1u : 0u) << c.url;
    }
}

// The real page against the stand-in's news page.
class WebPageTest : public WindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        // Puts m_standin's environment into the fake home, so the window finds its addresses
        // there.
        m_standin.ApplyEnv(m_home.Env());
    }
    QWebEngineView* View() const { return m_window->WebArea()->View(); }
    // runJavaScript answers asynchronously, so the callback fills result while ProcessUntil runs
    // the event loop for up to 10 s. On timeout the function returns an empty string.
    std::string RunScript(const QString& script) {
        std::optional<QString> result;
        View()->page()->runJavaScript(script, [&](const QVariant& v) { result = v.toString(); });
        EXPECT_TRUE(ProcessUntil([&] { return result.has_value(); }, 10000));
        return result.value_or("").toStdString();
    }

    StandinServer m_standin;
};

TEST_F(WebPageTest, TheNewsPageShowsAndANewWindowLinkGoesToTheDesktop) {
    OpenedUrls opened;
    bool shown = false, ok = false;
    ui::CMainDlg& window =
        MakeWindow({.webEngine = true, .trayAvailable = std::nullopt, .programFolder = {}});
    QObject::connect(window.WebArea(), &ui::CWebArea::pageShown, [&](bool good) {
        shown = true;
        ok = good;
    });
    ASSERT_TRUE(window.WebArea()->HasEngine()) << window.WebArea()->Reason().toStdString();
    ASSERT_TRUE(ProcessUntil([&] { return shown; }, 30000));
    EXPECT_TRUE(ok);
    // The expected page is the news address plus the from and version query.
    const std::string news = m_standin.EnvValue("ZENTAVO_NEWS_URL") + "?from=zentavo&version=3.04";
    EXPECT_EQ(View()->url().toString().toStdString(), news);
    EXPECT_EQ(View()->geometry().size(), QSize(569, 324));

    // The news page's forum link opens a new window.
    RunScript("document.querySelector('a[target=_blank]').click(); 'clicked'");
    ASSERT_TRUE(ProcessUntil([&] { return !opened.urls.empty(); }, 10000));
    EXPECT_EQ(opened.urls, std::vector<std::string>{m_standin.MakerUrl() + "/links/forum.html"});
    // Gives the view time to navigate, if it were going to, before checking that it kept the news
    // page.
    QTest::qWait(300);
    EXPECT_EQ(View()->url().toString().toStdString(), news) << "the page itself stays";

    // A page cannot open a local file or another scheme through the desktop.
    opened.urls.clear();
    // Both window.open calls must be refused: the file address and the ftp address.
    RunScript("window.open('file:///etc/passwd'); window.open('ftp://127.0.0.1/x'); 'done'");
    QTest::qWait(800);
    EXPECT_TRUE(opened.urls.empty());
    EXPECT_EQ(View()->url().toString().toStdString(), news);
}

TEST_F(WebPageTest, WithoutTheWebEngineThePageAreaSaysWhyAndTheRestWorks) {
    // Pointing the engine's process path at a missing file makes the engine unavailable. The
    // reason label then names that path.
    m_home.Env().Set("QTWEBENGINEPROCESS_PATH", (m_home.Home() / "no-such-process").string());
    ui::CMainDlg& window =
        MakeWindow({.webEngine = true, .trayAvailable = std::nullopt, .programFolder = {}});
    EXPECT_FALSE(window.WebArea()->HasEngine());
    auto* reason = window.findChild<QLabel*>("1003-reason");
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_NE(reason->text().toStdString().find("no-such-process"), std::string::npos);
    // The log toggle still works, only the navigation is skipped.
    QTest::mouseClick(Button("1008"), Qt::LeftButton);
    EXPECT_EQ(LabelText("1024"), "Zentavo主页");
    ASSERT_TRUE(WaitLoggedOut());
}

} // namespace
} // namespace zentavo::test
