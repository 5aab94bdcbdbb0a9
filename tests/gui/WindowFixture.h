#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "Standin.h"
#include "TempDir.h"
#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "ui/ColorProgress.h"
#include "ui/MainDlg.h"
#include "ui/TransparentLabel.h"
#include "ui/UiBridge.h"
#include "ui/WebArea.h"

namespace zentavo::test {

// Runs the event loop until `done` holds or `limitMs` passes; true when it came true.
inline bool ProcessUntil(const std::function<bool()>& done, int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// A main window of its own per test: a fake home with Zentavo.ini, a context, a manager and
// an account on it, and the window built from them (without the web page unless a test asks
// for it).
class WindowFixture : public ::testing::Test {
protected:
    std::filesystem::path IniFile() const { return m_home.Documents() / "Zentavo/Zentavo.ini"; }

    // Zentavo.ini with these "key = value" lines below [setting]; the licence accepted and
    // no update at start unless the lines say otherwise.
    void WriteIni(std::vector<std::pair<std::string, std::string>> lines = {}) {
        std::string text = "[setting]\r\n";
        auto has = [&](const std::string& key) {
            for (const auto& line : lines)
                if (line.first == key)
                    return true;
            return false;
        };
        if (!has("EULA2"))
            lines.emplace_back("EULA2", "True");
        if (!has("ifUpDataOnStart"))
            lines.emplace_back("ifUpDataOnStart", "false");
        for (const auto& [key, value] : lines)
            text += key + " = " + value + "\r\n";
        WriteAll(IniFile(), text);
    }

    // The window, initialised; `initialised` tells whether the start went through.
    ui::CMainDlg& MakeWindow(ui::MainDlgOptions options = {.webEngine = false,
                                                           .trayAvailable = std::nullopt,
                                                           .programFolder = {}},
                             bool* initialised = nullptr) {
        if (!std::filesystem::exists(IniFile()))
            WriteIni();
        // The exit of an earlier window closed the bridge for good, as the program's end does.
        if (m_bridge->IsClosed()) {
            m_window.reset();
            m_bridge = std::make_unique<ui::CUiBridge>();
        }
        // The stand-in publishes a newer version; only the self-update tests ask it.
        if (!m_checkForUpdates)
            m_home.Env().Set("ZENTAVO_UPDATE_BASE_URL", "");
        ui::MainDlgServices services;
        services.bridge = m_bridge.get();
        services.manager = [this]() -> CUpdateManager& {
            m_manager.reset(); // before the context it goes by
            m_context = std::make_unique<CAppContext>(
                AppFolders{m_home.Documents() / "Zentavo", m_home.DataHome() / "Orlenta/Zentavo",
                           m_home.WinePrefix()});
            m_manager = std::make_unique<CUpdateManager>(*m_context);
            return *m_manager;
        };
        services.account = [this](CAppContext& context) -> CloudAccount& {
            m_account = std::make_unique<CloudAccount>(context.GetConfigIni(),
                                                       CloudHosts::FromBuildSettings(),
                                                       m_consumerKey, m_consumerSecret);
            return *m_account;
        };
        m_window = std::make_unique<ui::CMainDlg>(services, options);
        QObject::connect(m_window.get(), &ui::CMainDlg::exited,
                         [this](int code) { m_exitCodes.push_back(code); });
        const bool ok = m_window->Initialise();
        if (initialised)
            *initialised = ok;
        if (ok)
            m_window->show();
        return *m_window;
    }

    void TearDown() override {
        // The account's start-up check runs detached: let it answer before the account goes.
        if (m_window && !m_window->HasExited())
            ProcessUntil([&] { return LabelText("1023") != "登陆中..."; }, 5000);
        if (m_window)
            m_window->ExitApp(0);
        m_window.reset();
    }

    template <class T = QWidget> T* Find(const char* id) const {
        T* found = m_window->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << "no control " << id;
        return found;
    }
    QAbstractButton* Button(const char* id) const { return Find<QAbstractButton>(id); }
    ui::CTransparentLabel* Label(const char* id) const { return Find<ui::CTransparentLabel>(id); }
    ui::CColorProgress* Progress() const { return Find<ui::CColorProgress>("1016"); }
    std::string LabelText(const char* id) const { return Label(id)->Text().toStdString(); }
    bool ItemEnabled(int id) const { return m_window->Action(id)->isEnabled(); }

    // The window, logged in through the account's own login worker as the stand-in's sample
    // player (the fixture's consumer pair must be the stand-in's).
    ui::CMainDlg& LoggedInWindow() {
        ui::CMainDlg& window = MakeWindow();
        EXPECT_TRUE(WaitLoggedOut());
        m_account->SetSecondReportDelay(std::chrono::milliseconds(10));
        m_account->SetLoginCredentials("player", "zentavo-demo");
        m_account->StartLoginWorker();
        EXPECT_TRUE(ProcessUntil([&] { return LabelText("1002") == "Zentavo V3.04 [player]"; }))
            << LabelText("1002");
        return window;
    }

    // Waits for the start-up login check's answer (no stored pair: logged out at once).
    bool WaitLoggedOut() {
        return ProcessUntil([&] { return LabelText("1023") == "用户登录"; });
    }

    FakeHome m_home;
    // The account's consumer pair; a test that logs in at the stand-in uses the stand-in's.
    std::string m_consumerKey = "key";
    std::string m_consumerSecret = "secret";
    std::unique_ptr<CAppContext> m_context; // outlives the manager that goes by it
    std::unique_ptr<CUpdateManager> m_manager;
    std::unique_ptr<CloudAccount> m_account;
    // As in the program: made before the window, gone after it and before the account.
    std::unique_ptr<ui::CUiBridge> m_bridge = std::make_unique<ui::CUiBridge>();
    std::unique_ptr<ui::CMainDlg> m_window;
    std::vector<int> m_exitCodes;
    bool m_checkForUpdates = false;
};

} // namespace zentavo::test
