#pragma once

// One stand-in, one fake home with a throw-away game installation and one logged-in
// account, shared by every test of the program: starting them once keeps the suite quick.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CliRun.h"
#include "Standin.h"
#include "TempDir.h"

namespace zentavo::test {

class CloudGameTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_home = std::make_unique<FakeHome>();
        s_standin = std::make_unique<StandinServer>();
        if (!s_standin->Started())
            return;
        s_standin->ApplyEnv(s_home->Env());
        s_home->Env().Set("ZENTAVO_PASSWORD", "zentavo-demo");
        s_ready = StandinServer::MakeGame(s_home->WinePrefix()) &&
                  RunCommand({"account", "login", "player"}).code == 0;
    }
    static void TearDownTestSuite() {
        s_standin.reset();
        s_home.reset();
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(s_standin && s_standin->Started()) << (s_standin ? s_standin->Error() : "");
        ASSERT_TRUE(s_ready) << "no game installation or no login";
        // Each test starts with an empty cloud folder.
        std::filesystem::remove_all(Cloud());
        std::filesystem::create_directories(Cloud());
    }

    static std::filesystem::path Game() { return MadeGameFolder(s_home->WinePrefix()); }
    static std::filesystem::path UserData() { return Game() / "userdata"; }
    static std::filesystem::path Addons() { return Game() / "Interface"; }
    static std::filesystem::path Cloud() { return s_standin->CloudFolder("player"); }

    static inline std::unique_ptr<FakeHome> s_home;
    static inline std::unique_ptr<StandinServer> s_standin;
    static inline bool s_ready = false;
};

} // namespace zentavo::test
