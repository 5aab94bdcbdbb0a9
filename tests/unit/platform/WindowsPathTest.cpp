/*
 * Tests how Linux paths are named as Windows paths: a path inside a Wine prefix, recognised by
 * system.reg beside drive_c, maps below C: with the innermost prefix winning, and any other path
 * maps below Z:. It also checks joining Windows paths and the 260-byte path limit, counted in GBK
 * bytes where the text allows.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TempDir.h"
#include "platform/WindowsPath.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

TEST(WindowsPath, PathsAreNamedAsWineNamesThem) {
    TempDir dir;
    // A real prefix (system.reg beside drive_c), a prefix kept inside it, and a folder that
    // is only called drive_c.
    WriteAll(dir / "pfx/system.reg", "");
    WriteAll(dir / "pfx/drive_c/games/inner/system.reg", "");
    fs::create_directories(dir / "pfx/drive_c/games/inner/drive_c/bin");
    fs::create_directories(dir / "plain/drive_c/x");
    const std::string tmp = dir.Path().relative_path().string();
    auto z = [&](std::string rest) {
        std::string text = "Z:\\" + tmp + "\\" + rest;
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    };
    struct Case {
        fs::path linux;
        std::string windows;
    };
    // Trailing slashes go, and . and .. are resolved on the names alone, since a does not exist.
    const Case cases[] = {
        {dir / "pfx/drive_c/Program Files (x86)/JX3/userdata",
         R"(C:\Program Files (x86)\JX3\userdata)"},
        {dir / "pfx/drive_c/Program Files (x86)/JX3/userdata/",
         R"(C:\Program Files (x86)\JX3\userdata)"},
        {dir / "pfx/drive_c", R"(C:\)"},
        {dir / "pfx/drive_c/a/../b/./c", R"(C:\b\c)"},
        {dir / "pfx/drive_c/games/inner/drive_c/bin", R"(C:\bin)"},
        {dir / "plain/drive_c/x", z("plain/drive_c/x")},
        {dir / "pfx/system.reg", z("pfx/system.reg")},
        {"/", R"(Z:\)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WindowsPathOf(c.linux), c.windows) << c.linux;
}

TEST(WindowsPath, JoinTakesEitherSeparator) {
    EXPECT_EQ(platform::JoinWindowsPath(R"(C:\u)", R"(A/X\Y/S_R.dat)"), R"(C:\u\A\X\Y\S_R.dat)");
    EXPECT_EQ(platform::JoinWindowsPath(R"(C:\)", "/a//./b/"), R"(C:\a\b)");
    // A bare drive with nothing to join gives the drive's root.
    EXPECT_EQ(platform::JoinWindowsPath("C:", ""), R"(C:\)");
}

TEST(WindowsPath, LimitIsCountedInLegacyBytes) {
    struct Case {
        std::string path;
        bool fits;
    };
    std::string chinese; // 120 characters: 240 bytes of GBK, 360 of UTF-8
    for (int i = 0; i < 120; ++i)
        chinese += "字";
    // In GBK, 3 + 240 + 16 = 259 bytes fits and one more does not; the emoji line counts 3 + 60 +
    // 4 = 67.
    const Case cases[] = {
        {std::string(259, 'a'), true},
        {std::string(260, 'a'), false},
        {"C:\\" + chinese + std::string(16, 'a'), true},  // 259 in GBK
        {"C:\\" + chinese + std::string(17, 'a'), false}, // 260 in GBK
        {"C:\\" + std::string(60, 'a') + "😀", true},      // outside GBK: counted in UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FitsWindowsPathLimit(c.path), c.fits) << c.path.size();
}
