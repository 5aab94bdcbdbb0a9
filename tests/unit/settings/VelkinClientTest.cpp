/*
 * Tests how the Velkin client is found and started inside a Wine prefix. Each test builds a prefix
 * with MakePrefix, whose user.reg holds the InstallDir value under test. It then either reads that
 * prefix through platform::WineRegistry and calls FindVelkinClient, or passes the prefix path to
 * StartVelkinClient. SetUp points ZENTAVO_WINE at a shell script that writes its arguments and
 * WINEPREFIX into m_record. A launch is therefore judged by that file's contents, and a refusal by
 * the file never appearing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "TempDir.h"
#include "platform/WineRegistry.h"
#include "settings/VelkinClient.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::FakeHome;
using test::WaitForFile;
using test::WriteAll;

// Wine's escaping of a string value: backslashes and quotes.
std::string RegEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A Wine prefix with C: mapped to drive_c, a user.reg with the lines given, and a stand-in
// Wine runner that records its arguments and WINEPREFIX.
class VelkinClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = m_home.Home() / "wine-called.txt";
        const fs::path runner = m_home.Home() / "fake wine";
        // The script writes to a .tmp name and then renames it, so the record appears only once it
        // is complete and WaitForFile never reads half of it; each argument goes on its own line,
        // followed by the WINEPREFIX line.
        WriteAll(runner, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                         "printf 'WINEPREFIX=%s\\n' \"$WINEPREFIX\"; } > \"" +
                             m_record.string() + ".tmp\"\nmv \"" + m_record.string() + ".tmp\" \"" +
                             m_record.string() + "\"\n");
        // Owner read, write and execute; without execute permission the script could not be run.
        fs::permissions(runner, fs::perms::owner_all);
        // StartVelkinClient runs this script in place of Wine, as the launch test's record shows.
        m_home.Env().Set("ZENTAVO_WINE", runner.string());
    }

    fs::path MakePrefix(const fs::path& prefix, const std::string& userRegBody) {
        fs::create_directories(prefix / "drive_c");
        fs::create_directories(prefix / "dosdevices");
        // The link is made only when it is absent, because create_directory_symlink throws on an
        // existing path and the loops below call this repeatedly on one prefix; the relative
        // target keeps it pointing at this prefix's own drive_c.
        if (!fs::exists(fs::symlink_status(prefix / "dosdevices" / "c:")))
            fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        // user.reg is rewritten on every call, so it holds only the current case's lines.
        WriteAll(prefix / "user.reg", "WINE REGISTRY Version 2\n;; All keys relative to "
                                      "\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n" +
                                          userRegBody);
        return prefix;
    }

    static std::string VelkinKey(const std::string& valueLine) {
        // Key names in user.reg double their backslashes, and the value line follows the key
        // header.
        return "[Software\\\\Orlenta\\\\velkin] 1700000000\n" + valueLine + "\n";
    }
    static std::string InstallDir(const std::string& value) {
        return VelkinKey("\"InstallDir\"=\"" + RegEscape(value) + "\"");
    }

    fs::path Prefix() const { return m_home.WinePrefix(); }
    fs::path DriveC() const { return m_home.WinePrefix() / "drive_c"; }

    FakeHome m_home;
    fs::path m_record;
};

TEST_F(VelkinClientTest, FindsTheClientBesideTheRegisteredFolderOrFile) {
    const fs::path linuxFolder = m_home.Home() / "opt" / "velkin";
    struct Case {
        const char* name;
        std::string userReg;
        fs::path file; // created before the lookup (empty: none)
        std::optional<fs::path> expected;
    };
    const std::string longName(255, 'v'); // "C:\" + longName + "\" is 259 units
    // Each case pairs a registry value with a file placed on disk; for example,
    // "C:\Velkin\launcher.exe" loses launcher.exe and yields drive_c/Velkin/Velkin.exe, while the
    // 260-unit value is "C:\" plus 255 units plus "\x" and is refused even though Velkin.exe
    // exists in that folder.
    const Case cases[] = {
        {"folder with a trailing backslash", InstallDir("C:\\Program Files\\Velkin\\"),
         DriveC() / "Program Files" / "Velkin" / "Velkin.exe",
         DriveC() / "Program Files" / "Velkin" / "Velkin.exe"},
        {"a file inside the folder", InstallDir("C:\\Velkin\\launcher.exe"),
         DriveC() / "Velkin" / "Velkin.exe", DriveC() / "Velkin" / "Velkin.exe"},
        {"names in another letter case on disk", InstallDir("c:\\PROGRAM FILES\\velkin\\"),
         DriveC() / "Program Files" / "Velkin" / "velkin.EXE",
         DriveC() / "Program Files" / "Velkin" / "velkin.EXE"},
        {"Chinese folder in Wine's escapes",
         VelkinKey("\"InstallDir\"=\"C:\\\\\\x8bed\\x97f3\\\\\""), DriveC() / "语音" / "Velkin.exe",
         DriveC() / "语音" / "Velkin.exe"},
        {"expandable string", VelkinKey("\"InstallDir\"=str(2):\"C:\\\\V\\\\\""),
         DriveC() / "V" / "Velkin.exe", DriveC() / "V" / "Velkin.exe"},
        {"absolute Linux folder", InstallDir(linuxFolder.string() + "/"),
         linuxFolder / "Velkin.exe", linuxFolder / "Velkin.exe"},
        {"259 units fit", InstallDir("C:\\" + longName + "\\"), DriveC() / longName / "Velkin.exe",
         DriveC() / longName / "Velkin.exe"},
        // The last component goes whatever it is: a folder without its backslash is lost.
        {"folder without a trailing backslash", InstallDir("C:\\Velkin"),
         DriveC() / "Velkin" / "Velkin.exe", std::nullopt},
        {"client not there", InstallDir("C:\\Velkin\\"), fs::path(), std::nullopt},
        {"a folder named like the client", InstallDir("C:\\Velkin\\"),
         DriveC() / "Velkin" / "Velkin.exe" / "x", std::nullopt},
        {"260 units do not", InstallDir("C:\\" + longName + "\\x"),
         DriveC() / longName / "Velkin.exe", std::nullopt},
        {"bare name", InstallDir("Velkin.exe"), DriveC() / "Velkin.exe", std::nullopt},
        {"drive not mapped", InstallDir("D:\\Velkin\\"), fs::path(), std::nullopt},
        {"empty value", InstallDir(""), fs::path(), std::nullopt},
        {"value of another type", VelkinKey("\"InstallDir\"=dword:00000001"), fs::path(),
         std::nullopt},
        {"value missing", VelkinKey("\"Path\"=\"C:\\\\Velkin\\\\\""), DriveC() / "Velkin.exe",
         std::nullopt},
        {"key missing", "[Software\\\\Orlenta] 1700000000\n\"InstallDir\"=\"C:\\\\V\\\\\"\n",
         DriveC() / "V" / "Velkin.exe", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are cleared for each case, so a client left by an earlier case cannot
        // satisfy a later one; MakePrefix then recreates drive_c.
        fs::remove_all(DriveC());
        fs::remove_all(linuxFolder);
        MakePrefix(Prefix(), c.userReg);
        // An empty path means no file is written; a path ending in Velkin.exe/x makes Velkin.exe a
        // folder, which must not count as the client.
        if (!c.file.empty())
            WriteAll(c.file, "MZ");
        const platform::WineRegistry registry(Prefix());
        // The expected result is the path on the Linux side, or nullopt when no client is found.
        EXPECT_EQ(FindVelkinClient(registry), c.expected);
    }
}

TEST_F(VelkinClientTest, OnlyTheCurrentUsersRegistryCounts) {
    MakePrefix(Prefix(), "");
    // Only system.reg holds the key here.
    fs::remove(Prefix() / "user.reg");
    // The same key in the machine's registry is not the player's client.
    WriteAll(Prefix() / "system.reg",
             "WINE REGISTRY Version 2\n#arch=win32\n\n" + InstallDir("C:\\Velkin\\"));
    WriteAll(DriveC() / "Velkin" / "Velkin.exe", "MZ");
    EXPECT_EQ(FindVelkinClient(platform::WineRegistry(Prefix())), std::nullopt);
    EXPECT_FALSE(StartVelkinClient(Prefix()));
    // No record within 200 ms shows the runner never ran.
    EXPECT_FALSE(WaitForFile(m_record, std::chrono::milliseconds(200)).has_value());
}

TEST_F(VelkinClientTest, StartsTheClientThroughWineInThePrefixThatNamesIt) {
    // The space in this name, and the one in "Velkin Voice", check that such paths reach the
    // runner as a single argument each.
    const fs::path other = m_home.Home() / "Games" / "velkin prefix";
    struct Case {
        const char* name;
        fs::path prefix;
    };
    const Case cases[] = {{"the usual prefix", Prefix()}, {"a prefix of its own", other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakePrefix(c.prefix, InstallDir("C:\\Program Files\\Velkin Voice\\"));
        const fs::path client =
            c.prefix / "drive_c" / "Program Files" / "Velkin Voice" / "Velkin.exe";
        WriteAll(client, "MZ");
        // Removed so the wait cannot pick up the previous case's record.
        fs::remove(m_record);
        ASSERT_TRUE(StartVelkinClient(c.prefix));
        const auto record = WaitForFile(m_record, std::chrono::seconds(10));
        ASSERT_TRUE(record.has_value());
        // The drive link is resolved, so the client is named by its real path.
        EXPECT_EQ(*record,
                  fs::canonical(client).string() + "\nWINEPREFIX=" + c.prefix.string() + "\n");
    }
}

TEST_F(VelkinClientTest, NothingStartsWithoutTheClient) {
    MakePrefix(Prefix(), InstallDir("C:\\Velkin\\"));
    // No client file is created, so the registered folder holds nothing to start.
    EXPECT_FALSE(StartVelkinClient(Prefix()));
    // A prefix path that does not exist also gives false.
    EXPECT_FALSE(StartVelkinClient(m_home.Home() / "no prefix"));
    EXPECT_FALSE(WaitForFile(m_record, std::chrono::milliseconds(200)).has_value());
}

} // namespace
} // namespace zentavo
