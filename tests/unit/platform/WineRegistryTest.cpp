/*
 * Checks that WineRegistry reads string values from a Wine prefix's system.reg and user.reg, and
 * that RegFile parses Wine's text registry format. In a win64 prefix, LocalMachine reads must go
 * to the Wow6432Node view. Each WineRegistry test builds a small prefix with MakePrefix inside a
 * TempDir and constructs the registry from that path. It then compares ReadString or ToUnixPath
 * against a table of cases. The RegFile tests parse text directly and probe key lookup, value
 * kinds and the #arch line; only Load touches the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TempDir.h"
#include "platform/WineRegistry.h"

using namespace zentavo::platform;
using zentavo::test::TempDir;
using zentavo::test::WriteAll;
namespace fs = std::filesystem;

namespace {

// A 64-bit prefix as Wine writes it: the game's key lives in the 32-bit view below
// Wow6432Node; the 64-bit view holds a decoy that a 32-bit program never sees.
const char* const kSystem64 = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\kingsoft\\JX3\\zhcn_PakV3] 1700000000
#time=1da0b6c3c2e0a5e
"installPath"="C:\\Wrong\\64bit\\view"

[Software\\Wow6432Node\\kingsoft\\JX3] 1700000000
#time=1da0b6c3c2e0a5e

[Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_PakV3] 1700000000
#time=1da0b6c3c2e0a5e
"Blob"=hex:01,02,03,\
  22,61,22,3d,\
  04
"installPath"="C:\\Games\\JX3\\bin\\zhcn"
"Version"=dword:00000001

[Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_exp] 1700000000
"installPath"=str(2):"C:\\Games\\\x5251\x7f51\x4e09\\bin\\zhcn_exp"
"Multi"=str(7):"a\0b\0"
"Paths"=hex(7):43,00,3a,00,5c,00,00,00,\
  00,00
@="default text"
"Escapes"="tab\there \"q\" back\\slash\nline\r\x4e2d\x6587 \x6587abc \xe9 \xd83d\xde00 \x41\101 end"
"Raw"="直接"
"Nul"="before\0after"
"Empty"=""
)";

// A win32 prefix has no Wow6432Node, so keys are read where they stand. The vendor part here is
// spelled with a capital letter while the test queries it in lower case, so the match must ignore
// case.
const char* const kSystem32 = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win32

[Software\\Kingsoft\\JX3\\zhcn_PakV3] 1700000000
"installPath"="C:\\Program Files\\JX3\\bin\\zhcn"
)";

// With no #arch line the prefix counts as 32-bit (Is64Bit is false), so LocalMachine reads go
// straight to the key as written.
const char* const kSystemNoArch = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

[Software\\kingsoft\\JX3\\zhcn_PakV3] 1700000000
"installPath"="C:\\Old\\JX3"
)";

// The user hive: its value must be found through RegHive::CurrentUser without any Wow6432Node
// redirection, and never through LocalMachine.
const char* const kUser = R"(WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Velkin] 1700000000
"Path"="C:\\Velkin\\velkin.exe"
)";

fs::path MakePrefix(const TempDir& dir, const char* name, const char* system, const char* user) {
    const fs::path prefix = dir / name;
    fs::create_directories(prefix / "drive_c");
    fs::create_directories(prefix / "dosdevices");
    if (system)
        WriteAll(prefix / "system.reg", system);
    if (user)
        WriteAll(prefix / "user.reg", user);
    // The link target is relative, so c: resolves inside this prefix wherever the TempDir lies.
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    return prefix;
}

// One row of a ReadString table. name labels a failing row, and expected is nullopt when the read
// must find no string value at all.
struct ReadCase {
    const char* name;
    RegHive hive;
    const char* key;
    const char* value;
    std::optional<std::string> expected;
};

// EXPECT rather than ASSERT, so every row runs and each wrong one is reported under its own name.
void CheckReads(const WineRegistry& reg, std::initializer_list<ReadCase> cases) {
    for (const auto& c : cases)
        EXPECT_EQ(reg.ReadString(c.hive, c.key, c.value), c.expected) << c.name;
}

constexpr auto HKLM = RegHive::LocalMachine;
constexpr auto HKCU = RegHive::CurrentUser;

} // namespace

// A 64-bit prefix: a LocalMachine read of Software\... must land in Software\Wow6432Node\..., so
// the decoy in the 64-bit view never comes back. A path that already names Wow6432Node must also
// work, so the redirection cannot be applied twice.
TEST(WineRegistry, Reads64BitPrefixThroughThe32BitView) {
    TempDir dir;
    const WineRegistry reg(MakePrefix(dir, "p64", kSystem64, kUser));
    EXPECT_TRUE(reg.Is64Bit());
    // exp names the key holding an expandable string. It is returned as written, with nothing
    // expanded, and its \x escapes must come out as the Chinese text in the expected path.
    const char* exp = "Software\\kingsoft\\JX3\\zhcn_exp";
    // The Escapes row pins the escape rules against the expected UTF-8. A \x escape takes at most
    // four hex digits, so the abc after one stays literal text. A shorter \x escape, a surrogate
    // pair joined into one character and an octal escape are covered too. The Nul row shows that a
    // \0 ends the returned string.
    CheckReads(
        reg,
        {
            {"string", HKLM, "Software\\kingsoft\\JX3\\zhcn_PakV3", "installPath",
             "C:\\Games\\JX3\\bin\\zhcn"},
            {"any case", HKLM, "SOFTWARE\\KingSoft\\jx3\\ZHCN_PAKV3", "INSTALLPATH",
             "C:\\Games\\JX3\\bin\\zhcn"},
            {"explicit Wow6432Node", HKLM, "Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_PakV3",
             "installPath", "C:\\Games\\JX3\\bin\\zhcn"},
            {"expandable, not expanded, \\x Chinese", HKLM, exp, "installPath",
             "C:\\Games\\剑网三\\bin\\zhcn_exp"},
            {"dword is no string", HKLM, "Software\\kingsoft\\JX3\\zhcn_PakV3", "Version",
             std::nullopt},
            {"binary is no string", HKLM, "Software\\kingsoft\\JX3\\zhcn_PakV3", "Blob",
             std::nullopt},
            {"multi-string is no string", HKLM, exp, "Multi", std::nullopt},
            {"value missing", HKLM, "Software\\kingsoft\\JX3\\zhcn_PakV3", "gamePath",
             std::nullopt},
            {"key missing", HKLM, "Software\\kingsoft\\JX3\\zhcn_hd", "installPath", std::nullopt},
            {"key without values", HKLM, "Software\\kingsoft\\JX3", "installPath", std::nullopt},
            {"default value", HKLM, exp, "", "default text"},
            {"default value by @", HKLM, exp, "@", "default text"},
            {"escapes", HKLM, exp, "Escapes",
             "tab\there \"q\" back\\slash\nline\r中文 文abc é 😀 AA end"},
            {"raw UTF-8", HKLM, exp, "Raw", "直接"},
            {"stops at NUL", HKLM, exp, "Nul", "before"},
            {"empty string", HKLM, exp, "Empty", ""},
            {"current user is not redirected", HKCU, "Software\\Velkin", "Path",
             "C:\\Velkin\\velkin.exe"},
            {"hives are separate", HKCU, "Software\\kingsoft\\JX3\\zhcn_PakV3", "installPath",
             std::nullopt},
        });
}

TEST(WineRegistry, Reads32BitPrefixDirectly) {
    TempDir dir;
    const WineRegistry win32(MakePrefix(dir, "p32", kSystem32, nullptr));
    EXPECT_FALSE(win32.Is64Bit());
    CheckReads(win32, {
                          {"32-bit", HKLM, "Software\\kingsoft\\JX3\\zhcn_PakV3", "installPath",
                           "C:\\Program Files\\JX3\\bin\\zhcn"},
                          {"no user.reg", HKCU, "Software\\Velkin", "Path", std::nullopt},
                      });

    const WineRegistry noArch(MakePrefix(dir, "old", kSystemNoArch, nullptr));
    EXPECT_FALSE(noArch.Is64Bit());
    CheckReads(noArch, {{"no #arch line", HKLM, "Software\\kingsoft\\JX3\\zhcn_PakV3",
                         "installPath", "C:\\Old\\JX3"}});

    // No folder exists at this path at all. Construction must still succeed, Is64Bit is false and
    // every read finds nothing.
    const WineRegistry empty(dir / "missing");
    EXPECT_FALSE(empty.Is64Bit());
    CheckReads(empty, {{"no prefix", HKLM, "Software\\kingsoft\\JX3\\zhcn_PakV3", "installPath",
                        std::nullopt}});
}

// Parses the 64-bit text in memory, with no prefix on disk. Blob's hex data runs over three lines,
// and the middle one looks like a quoted assignment, so the parser must treat it as continuation.
TEST(RegFile, ParsesValueKindsAndSkipsContinuations) {
    const RegFile file = RegFile::Parse(kSystem64);
    EXPECT_EQ(file.Arch(), "win64");
    // HasKey ignores letter case and leading or trailing backslashes. It matches whole key names
    // only, so the shortened JX below is not a key.
    EXPECT_TRUE(file.HasKey("software\\wow6432node\\KINGSOFT\\jx3"));
    EXPECT_TRUE(file.HasKey("\\Software\\Wow6432Node\\kingsoft\\JX3\\"));
    EXPECT_FALSE(file.HasKey("Software\\Wow6432Node\\kingsoft\\JX"));

    const RegValue* blob = file.Find("Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_PakV3", "Blob");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->kind, RegValue::Kind::Other);
    // The line after a multi-line binary value is read as a value of its own.
    const RegValue* path =
        file.Find("Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_PakV3", "installPath");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->kind, RegValue::Kind::String);
    const RegValue* expand =
        file.Find("Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_exp", "installPath");
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand->kind, RegValue::Kind::ExpandString);
    // @ comes right after a hex(7) value that continues over two lines. Finding it with its text
    // shows that parsing resumed after the continuation.
    const RegValue* afterHex7 = file.Find("Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_exp", "@");
    ASSERT_NE(afterHex7, nullptr);
    EXPECT_EQ(afterHex7->text, "default text");
}

// CRLF line ends: a backslash before \r\n still marks a continuation. The indented lines that look
// like a value and a section header are part of Bin. In the file, key names carry doubled
// backslashes, while queries use single ones.
TEST(RegFile, ContinuationLinesAreNeverValues) {
    const RegFile file = RegFile::Parse("WINE REGISTRY Version 2\r\n"
                                        "#arch=win32\r\n"
                                        "[Software\\\\A] 1\r\n"
                                        "\"Bin\"=hex:01,\\\r\n"
                                        "  \"fake\"=\"x\",\\\r\n"
                                        "  [Software\\\\B]\r\n"
                                        "\"real\"=\"yes\"\r\n");
    EXPECT_EQ(file.Arch(), "win32");
    EXPECT_EQ(file.Find("Software\\A", "fake"), nullptr);
    EXPECT_FALSE(file.HasKey("Software\\B"));
    const RegValue* real = file.Find("Software\\A", "real");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->text, "yes");
}

// The #arch line names one of two architectures; anything else (a damaged line, as fuzzing
// made of two lines run together) says nothing about the prefix.
TEST(RegFile, ArchIsWin32Win64OrNothing) {
    const struct {
        const char* line;
        const char* arch;
    } cases[] = {
        {"#arch=win64", "win64"},  {"#arch=WIN32", "win32"},
        {"#arch= win64", "win64"}, {"#arch=win3STRY Version 2", ""},
        {"#arch=win64 win32", ""}, {"#arch=", ""},
        {"#arch=arm64", ""},
    };
    // Each case adds an [A] section after the #arch line, so a bad #arch line is also checked not
    // to stop the rest of the parse. The expected values show that the arch is lower-cased and
    // that leading space is trimmed.
    for (const auto& c : cases) {
        const RegFile file =
            RegFile::Parse(std::string("WINE REGISTRY Version 2\n") + c.line + "\n[A] 1\n");
        EXPECT_EQ(file.Arch(), c.arch) << c.line;
        EXPECT_TRUE(file.HasKey("A")) << c.line;
    }
}

// Load must refuse a regedit export and a missing file, and Parse of REGEDIT4 text yields no keys.
TEST(RegFile, RejectsTextThatIsNoWineRegistry) {
    TempDir dir;
    WriteAll(dir / "other.reg", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n");
    EXPECT_FALSE(RegFile::Load(dir / "other.reg"));
    EXPECT_FALSE(RegFile::Load(dir / "missing.reg"));
    EXPECT_FALSE(RegFile::Parse("REGEDIT4\n[A]\n\"v\"=\"x\"\n").HasKey("A"));
    // A damaged line (no closing quote) is skipped, not read up to the end of the file.
    const RegFile damaged =
        RegFile::Parse("WINE REGISTRY Version 2\n[A] 1\n\"v\"=\"open\n\"w\"=\"ok\"\n");
    // The unterminated value still exists, but as Kind::Other. w on the next line is parsed as its
    // own String value.
    ASSERT_NE(damaged.Find("A", "v"), nullptr);
    EXPECT_EQ(damaged.Find("A", "v")->kind, RegValue::Kind::Other);
    ASSERT_NE(damaged.Find("A", "w"), nullptr);
    EXPECT_EQ(damaged.Find("A", "w")->text, "ok");
}

// Drive letters come from the links in dosdevices: c: from MakePrefix, E: added in upper case to
// show letters are matched in either case, and f: pointing at a folder that does not exist.
TEST(WineRegistry, ToUnixPathFollowsDosDevices) {
    TempDir dir;
    const fs::path prefix = MakePrefix(dir, "p", kSystem64, nullptr);
    fs::create_directories(prefix / "drive_c" / "Games" / "JX3" / "bin");
    fs::create_directories(prefix / "drive_e" / "data");
    fs::create_symlink("../drive_e", prefix / "dosdevices" / "E:");
    fs::create_symlink("../nowhere", prefix / "dosdevices" / "f:");
    // Expected paths are built from canonical folders so they compare equal to fully resolved
    // results.
    const fs::path c = fs::canonical(prefix / "drive_c");
    const fs::path e = fs::canonical(prefix / "drive_e");
    const WineRegistry reg(prefix);

    struct Case {
        const char* windows;
        std::optional<fs::path> expected;
    };
    // Rules pinned by the rows below. Names in the wrong case resolve to existing folders. . and
    // empty parts drop out. .. cannot climb above the drive root. A path that is not
    // letter-colon-backslash absolute, or that names a drive with no link or a broken one, gives
    // nullopt.
    const Case cases[] = {
        {"C:\\Games\\JX3\\bin", c / "Games" / "JX3" / "bin"},
        {"c:/Games/JX3", c / "Games" / "JX3"},
        {"C:\\games\\jx3\\BIN", c / "Games" / "JX3" / "bin"},
        {"C:\\Games\\JX3 new\\x y", c / "Games" / "JX3 new" / "x y"},
        {"C:\\Games\\.\\JX3\\\\bin\\", c / "Games" / "JX3" / "bin"},
        {"C:\\..\\..\\etc", c / "etc"},
        {"C:\\", c},
        {"e:\\data", e / "data"},
        {"D:\\x", std::nullopt},
        {"F:\\x", std::nullopt},
        {"Games\\x", std::nullopt},
        {"\\Games\\x", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"C:Games", std::nullopt},
        {"1:\\x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(reg.ToUnixPath(tc.windows), tc.expected) << tc.windows;
}
