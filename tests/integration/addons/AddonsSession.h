#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "CliRun.h"
#include "Standin.h"
#include "TempDir.h"
#include "net/HttpClient.h"

namespace zentavo::test {

inline int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One stand-in per test suite (the sample data unless a suite lays out its own) and, per
// test, a fresh fake home with a throw-away game installation in its Wine prefix.
class AddonsSession : public ::testing::Test {
public:
    static void SetUpTestSuite() { HttpGlobalInit(); }
    static void TearDownTestSuite() {
        s_standin.reset();
        s_data.reset();
        HttpGlobalCleanup();
    }

protected:
    // Starts the suite's stand-in the first time; `layout` fills its data folder first.
    static void StartStandin(const std::function<void(const std::filesystem::path&)>& layout = {}) {
        if (s_standin)
            return;
        StandinServer::Options options;
        if (layout) {
            s_data = std::make_unique<TempDir>();
            options.data = s_data->Path();
            options.seedSample = false;
            layout(options.data);
        }
        s_standin = std::make_unique<StandinServer>(options);
    }

    void SetUp() override {
        ASSERT_TRUE(s_standin && s_standin->Started()) << (s_standin ? s_standin->Error() : "");
        m_home = std::make_unique<FakeHome>();
        s_standin->ApplyEnv(m_home->Env());
        std::string output;
        ASSERT_TRUE(StandinServer::MakeGame(m_home->WinePrefix(), &output)) << output;
        m_home->Env().Set("ZENTAVO_WINE", (m_home->WinePrefix() / "fake-wine").string());
        s_standin->Admin("/_admin/log/clear");
    }
    void TearDown() override {
        s_standin->ClearFaults();
        s_standin->Admin("/_admin/delay?ms=0");
        s_standin->Admin("/_admin/serverlist?variant=full");
        m_home.reset();
    }

    std::filesystem::path Game(const std::string& edition = "zhcn") const {
        return MadeGameFolder(m_home->WinePrefix(), edition);
    }
    std::filesystem::path Addons(const std::string& edition = "zhcn") const {
        return Game(edition) / "Interface";
    }
    std::filesystem::path IniFile() const { return m_home->Documents() / "Zentavo/Zentavo.ini"; }
    // A value of the stand-in's /_admin/stats ("requests", "connections", "concurrent").
    int Stat(const std::string& name) const { return s_standin->Stat(name); }
    // Requests of the maker host whose target contains `part`.
    int Requested(const std::string& part) const { return CountOf(s_standin->RequestLog(), part); }

    static inline std::unique_ptr<TempDir> s_data;
    static inline std::unique_ptr<StandinServer> s_standin;
    std::unique_ptr<FakeHome> m_home;
};

} // namespace zentavo::test
