// make-game lays out a game installation the program can find through the Wine prefix.

#include "Standin.h"
#include "TempDir.h"
#include "platform/Codec.h"

#include <gtest/gtest.h>

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

TEST(MakeGameTest, PrefixHoldsBothEditionsWithAddonsAndUserData) {
    TempDir dir;
    const fs::path prefix = dir / "prefix";
    std::string output;
    ASSERT_TRUE(StandinServer::MakeGame(prefix, &output)) << output;

    const std::string reg = ReadAll(prefix / "system.reg");
    EXPECT_TRUE(reg.starts_with("WINE REGISTRY Version 2\n"));
    EXPECT_NE(reg.find("\n#arch=win64\n"), std::string::npos);
    EXPECT_NE(reg.find("[Software\\\\Wow6432Node\\\\kingsoft\\\\JX3\\\\zhcn_PakV3] "),
              std::string::npos);
    EXPECT_NE(reg.find("\"installPath\"=\"C:\\\\Program Files (x86)\\\\Kingsoft\\\\JX3\\\\bin"
                       "\\\\zhcn\"\n"),
              std::string::npos)
        << reg;
    EXPECT_NE(reg.find("[Software\\\\Wow6432Node\\\\kingsoft\\\\JX3\\\\zhcn_exp] "),
              std::string::npos);

    // C: resolves through dosdevices to the folders that hold the game's files.
    const fs::path c = prefix / "dosdevices" / "c:";
    ASSERT_TRUE(fs::is_symlink(c));
    const fs::path game = c / "Program Files (x86)" / "Kingsoft" / "JX3" / "bin";
    for (const char* edition : {"zhcn", "zhcn_exp"}) {
        SCOPED_TRACE(edition);
        EXPECT_TRUE(fs::is_regular_file(game / edition / "Jx3Client.exe"));
        EXPECT_TRUE(fs::is_regular_file(game / edition / "gameupdater.exe"));
        EXPECT_TRUE(fs::is_directory(game / edition / "Interface"));
    }

    // A catalog add-on behind the mirror, its info.ini still GBK with only the version changed.
    const std::string info = ReadAll(game / "zhcn" / "Interface" / "BossTimer" / "info.ini");
    const auto text = platform::GbkToUtf8(info);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Zivu_version=2.1\r\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("name=首领计时\r\n"), std::string::npos) << *text;
    // The player's own add-ons and characters' settings.
    EXPECT_TRUE(fs::exists(game / "zhcn" / "Interface" / "我的团队标记" / "info.ini"));
    EXPECT_TRUE(fs::exists(game / "zhcn" / "userdata" / "player01" / "电信一区" /
                           "梦江南_叶小叶.dat.addon"));
    EXPECT_TRUE(fs::exists(game / "zhcn_exp" / "userdata" / "exptester" / "体验区" /
                           "体验服_测试员.dat.addon"));
}

} // namespace
} // namespace zentavo::test
