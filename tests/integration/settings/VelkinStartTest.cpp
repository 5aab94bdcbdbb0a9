// The Velkin button's start, against the game that make-game lays out: the client registered
// in the prefix's user.reg and started through its Wine runner stand-in.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Standin.h"
#include "TempDir.h"
#include "platform/WineRegistry.h"
#include "settings/VelkinClient.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

bool WaitForText(const fs::path& file, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        if (fs::exists(file, ec) && ReadAll(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(VelkinStart, TheMadeGamesClientStartsThroughWineAndAMissingOneDoesNot) {
    FakeHome home;
    const fs::path prefix = home.WinePrefix();
    std::string output;
    ASSERT_TRUE(StandinServer::MakeGame(prefix, &output)) << output;
    home.Env().Set("ZENTAVO_WINE", (prefix / "fake-wine").string());

    const auto client = FindVelkinClient(platform::WineRegistry(prefix));
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->filename(), "Velkin.exe");
    ASSERT_TRUE(StartVelkinClient(prefix));
    EXPECT_TRUE(WaitForText(client->parent_path() / "velkin.log", "Velkin started"));
    EXPECT_TRUE(WaitForText(prefix / "fake-wine.log",
                            "WINEPREFIX=" + prefix.string() + " " + client->string()));

    // Uninstalled behind the registry's back: the caller opens the web site instead.
    fs::remove(*client);
    EXPECT_FALSE(StartVelkinClient(prefix));
}

} // namespace
} // namespace zentavo::test
