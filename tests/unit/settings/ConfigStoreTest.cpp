/*
 * Tests ConfigStore, the INI document behind the program's settings, and the typed read and write
 * helpers that map each Setting to its key under kSection. A store is bound to a path, filled by
 * Load, changed in memory and written by Save. The tests expect Save to apply only this store's
 * changes to the file as it is on disk, and Update to do the same around a caller's change. They
 * cover value rules and encodings: GBK by default, UTF-8 with a mark when needed, UTF-16 on input.
 * They also cover untouched bytes kept, lossy rewrites refused, unreadable files set aside, links,
 * and concurrent writers.
 */
#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "platform/FileIo.h"
#include "settings/ConfigStore.h"
#include "settings/Settings.h"

namespace zentavo {
namespace {

using namespace settings;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// GBK bytes of 张三.
constexpr std::string_view kZhangSanGbk = "\xD5\xC5\xC8\xFD";

class ConfigStoreTest : public ::testing::Test {
protected:
    // The settings file lives in its own subfolder of the test's TempDir, so listing that folder
    // finds only what the store made.
    std::filesystem::path File() const { return m_dir / "Zentavo" / "Zentavo.ini"; }

    // The files an unreadable Zentavo.ini was moved to, oldest name first.
    std::vector<std::filesystem::path> SetAsideFiles() const {
        std::vector<std::filesystem::path> found;
        // Matches by name prefix, so plain stamped names and names with a -n suffix are both
        // found. The sort makes the result independent of directory order.
        for (const auto& entry : std::filesystem::directory_iterator(File().parent_path())) {
            if (entry.path().filename().string().starts_with("Zentavo.ini.unreadable-"))
                found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The time stamp of a set-aside name.
    static std::string Stamp(std::time_t t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
        return text;
    }

    // A store loaded from a file holding the one line "key = value" under [setting].
    ConfigStore& LoadWith(std::string_view key, std::optional<std::string_view> value) {
        std::string text = "[setting]\r\n";
        if (value)
            text += std::string(key) + " = " + std::string(*value) + "\r\n";
        WriteAll(File(), text);
        m_store = std::make_unique<ConfigStore>(File());
        // EXPECT, not ASSERT: an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(m_store->Load());
        return *m_store;
    }

    TempDir m_dir;
    std::unique_ptr<ConfigStore> m_store;
};

// Only true counts, in any letter case. An absent key takes the setting's default, true for
// UpdateOnStart and false for the other two. An empty value is false even for UpdateOnStart.
TEST_F(ConfigStoreTest, FlagRuleIsTrueOnlyForTrueInAnyCase) {
    struct Case {
        Setting setting;
        std::optional<std::string_view> stored;
        bool expected;
    };
    const Case cases[] = {
        {Setting::Eula, "TRUE", true},
        {Setting::Eula, "True", true},
        {Setting::Eula, "1", false},
        {Setting::Eula, "yes", false},
        {Setting::Eula, "on", false},
        {Setting::Eula, "", false},
        {Setting::Eula, std::nullopt, false},
        {Setting::Eula, "truely", false},
        {Setting::UpdateOnStart, std::nullopt, true},
        {Setting::UpdateOnStart, "false", false},
        {Setting::UpdateOnStart, "", false},
        {Setting::AutorunGame, std::nullopt, false},
        {Setting::AutorunGame, "tRuE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.setting)) + "=" +
                     std::string(c.stored.value_or("<none>")));
        EXPECT_EQ(ReadFlag(LoadWith(NameOf(c.setting), c.stored), c.setting), c.expected);
    }
}

// LoginState follows a different rule. The table pins which texts read as false: no, nope, off, 0
// and false, in any case. Anything else is true, including on, an empty value and an absent key.
TEST_F(ConfigStoreTest, LoginStateFollowsTheLibraryRule) {
    struct Case {
        std::optional<std::string_view> stored;
        bool expected;
    };
    const Case cases[] = {
        {"no", false},  {"yes", true},   {"maybe", true},  {"on", true}, {"OFF", false},
        {"0", false},   {"1", true},     {"False", false}, {"", true},   {std::nullopt, true},
        {"Off", false}, {"nope", false}, {"xyz", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored.value_or("<none>")));
        EXPECT_EQ(ReadLibraryBool(LoadWith("LoginState", c.stored), Setting::LoginState),
                  c.expected);
    }
}

// A whole decimal number or a 0x/0X hex number is read, and a trailing space is allowed. Leftover
// characters, a bare 0x, a leading x, or an empty or absent value give 0, while -1 keeps its sign.
// The key nowgametype is the file's name for GameType.
TEST_F(ConfigStoreTest, IntegerRuleReadsDecimalAndHexWithNothingAfter) {
    struct Case {
        std::optional<std::string_view> stored;
        long expected;
    };
    const Case cases[] = {
        {"0x1", 1},
        {"0X1f", 31},
        {"1", 1},
        {"1a", 0},
        {"", 0},
        {"0x", 0},
        {"x1", 0},
        {"-1", -1},
        {"12 ", 12},
        {std::nullopt, 0},
        {std::string_view("0000000000000000000000000000000000000000000000000000000000000001"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored.value_or("<none>")));
        EXPECT_EQ(ReadInteger(LoadWith("nowgametype", c.stored), Setting::GameType), c.expected);
    }
}

// Splitting on | keeps empty entries, including those before or after a | at either end, while an
// empty value gives no entries. Writing the list back must reproduce the stored bytes, so | alone
// must be two empty entries.
TEST_F(ConfigStoreTest, ListRuleKeepsEmptyEntriesAndWritesThemBackByteForByte) {
    struct Case {
        std::string_view stored;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a||b", {"a", "", "b"}}, {"", {}}, {"a", {"a"}}, {"|", {"", ""}}, {"a|b|", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored));
        auto& store = LoadWith("UnList", c.stored);
        const auto list = ReadList(store, Setting::FormalUninstallList);
        EXPECT_EQ(list, c.expected);
        // Save then writes the value joined back with |, and the file must be byte-for-byte what
        // was loaded.
        WriteList(store, Setting::FormalUninstallList, list);
        ASSERT_TRUE(store.Save());
        EXPECT_EQ(ReadAll(File()), "[setting]\r\nUnList = " + std::string(c.stored) + "\r\n");
    }
}

// Load of a missing file succeeds and every helper returns its default. No Save is called, so
// reading must never create the file.
TEST_F(ConfigStoreTest, WithoutAFileEverySettingTakesItsDefault) {
    ConfigStore store(File());
    EXPECT_TRUE(store.Load());
    EXPECT_FALSE(ReadFlag(store, Setting::Eula));
    EXPECT_TRUE(ReadFlag(store, Setting::UpdateOnStart));
    EXPECT_FALSE(ReadFlag(store, Setting::AutorunGame));
    EXPECT_EQ(ReadInteger(store, Setting::GameType), 0);
    EXPECT_TRUE(ReadList(store, Setting::FormalUninstallList).empty());
    EXPECT_TRUE(ReadList(store, Setting::ExpUninstallList).empty());
    EXPECT_TRUE(ReadLibraryBool(store, Setting::LoginState));
    for (auto s : {Setting::FormalGamePath, Setting::ExpGamePath, Setting::UserName, Setting::Token,
                   Setting::Secret})
        EXPECT_EQ(ReadText(store, s), "") << NameOf(s);
    // Every setting has its own row.
    for (const auto& row : kSettingTable)
        EXPECT_EQ(KeyOf(row.setting).name, row.name);
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// A key already in the file keeps its line and only its value changes. A key the file lacks is
// appended after the last key, in the order it was first set. Lines are written as key = value
// with CRLF, and text is converted to GBK.
TEST_F(ConfigStoreTest, FileIsGbkWithSpacedEqualsCrLfAndKeysInFileOrderThenNewOnes) {
    WriteAll(File(), "[setting]\r\n"
                     "nowgametype = 1\r\n"
                     "ifAutorunGame = false\r\n"
                     "UserName = " +
                         std::string(kZhangSanGbk) + "\r\n");
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(ReadText(store, Setting::UserName), "张三");

    // WriteInteger to 0 below still rewrites nowgametype, so a value equal to the default is not
    // dropped from the file.
    WriteFlag(store, Setting::UpdateOnStart, false); // new key
    WriteFlag(store, Setting::AutorunGame, true);    // existing key keeps its place
    WriteText(store, Setting::UserName, "李四");     // existing key, new Chinese value
    store.SetString("SETTING", "EULA2", "True");     // section matched without case
    WriteInteger(store, Setting::GameType, 0);
    ASSERT_TRUE(store.Save());

    // 李四 in GBK is C0 EE CB C4.
    EXPECT_EQ(ReadAll(File()), "[setting]\r\n"
                               "nowgametype = 0\r\n"
                               "ifAutorunGame = true\r\n"
                               "UserName = \xC0\xEE\xCB\xC4\r\n"
                               "ifUpDataOnStart = false\r\n"
                               "EULA2 = True\r\n");
}

// The section and key keep the spelling they have in the file, even when a setter names them in
// another case.
TEST_F(ConfigStoreTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
    WriteAll(File(), "[Setting]\r\neula2 = TRUE\r\n");
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    store.SetString("setting", "EULA2", "false");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()), "[Setting]\r\neula2 = false\r\n");
}

// The UTF-8 mark makes Load read the file as UTF-8, so 张三 is read from its UTF-8 bytes.
TEST_F(ConfigStoreTest, FileSavedAsUtf8WithByteOrderMarkKeepsItsSettings) {
    WriteAll(File(), "\xEF\xBB\xBF[setting]\r\nEULA2 = true\r\nUserName = 张三\r\n"
                     "ifUpDataOnStart = false\r\n");
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    EXPECT_FALSE(ReadFlag(store, Setting::UpdateOnStart));
    EXPECT_EQ(ReadText(store, Setting::UserName), "张三");

    // The next save writes the program's own form: GBK, no mark.
    ASSERT_TRUE(store.Save());
    // 张三 is written in GBK, and the keys keep their file order.
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nEULA2 = true\r\nUserName = " +
                                   std::string(kZhangSanGbk) + "\r\nifUpDataOnStart = false\r\n");
}

// The first Save is made to fail, and the file must keep its old bytes while the store keeps the
// new value.
TEST_F(ConfigStoreTest, FailedSaveLeavesThePreviousFileWhole) {
    const std::string before = "[setting]\r\nEULA2 = True\r\nUnList = a|b\r\n";
    WriteAll(File(), before);
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    WriteFlag(store, Setting::Eula, false);

    // The hook makes the save step fail for any path. It is reset before the ASSERTs below, so a
    // failing check cannot leave it set for later tests.
    platform::SetSaveFaultHookForTesting([](const std::filesystem::path&) { return false; });
    const bool saved = store.Save();
    platform::SetSaveFaultHookForTesting(nullptr);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(File()), before);
    // The in-memory value stays; the failure is there for whoever must report it.
    EXPECT_FALSE(ReadFlag(store, Setting::Eula));
    ASSERT_TRUE(store.LastSaveFailure());
    EXPECT_NE(store.LastSaveFailure()->find("simulated failure"), std::string::npos);
    // A second Save without the hook writes the value still held in memory and clears
    // LastSaveFailure.
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(store.LastSaveFailure());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nEULA2 = false\r\nUnList = a|b\r\n");
}

// Each path holds characters GBK cannot encode, so CanStore refuses it. Save then writes the whole
// file as UTF-8 with a mark, re-encoding the existing GBK 张三 as well.
TEST_F(ConfigStoreTest, TextTheCodePageLacksIsSavedAsUtf8WithMarkAndReadBack) {
    const std::string before =
        "[setting]\r\nEULA2 = True\r\nUserName = " + std::string(kZhangSanGbk) +
        "\r\nUnList = a|b\r\n";
    const std::string_view values[] = {
        "/home/mañana/Games/zhcn",       // Latin
        "/home/łukasz/Gry/zhcn",         // Polish
        "/home/한국어/게임/zhcn",        // Hangul
        "/home/p/\xF0\x9F\x98\x80/zhcn", // an emoji
    };
    for (const std::string_view value : values) {
        SCOPED_TRACE(std::string(value));
        WriteAll(File(), before);
        ConfigStore store(File());
        ASSERT_TRUE(store.Load());
        EXPECT_FALSE(ConfigStore::CanStore(value));
        WriteText(store, Setting::FormalGamePath, value);
        ASSERT_TRUE(store.Save());
        EXPECT_FALSE(store.LastSaveFailure());
        EXPECT_EQ(ReadAll(File()), "\xEF\xBB\xBF[setting]\r\nEULA2 = True\r\nUserName = 张三\r\n"
                                   "UnList = a|b\r\ngamepath_formal = " +
                                       std::string(value) + "\r\n");
        // Every later setter still saves.
        WriteFlag(store, Setting::AutorunGame, true);
        ASSERT_TRUE(store.Save());

        ConfigStore reread(File());
        ASSERT_TRUE(reread.Load());
        EXPECT_EQ(ReadText(reread, Setting::FormalGamePath), value);
        EXPECT_TRUE(ReadFlag(reread, Setting::Eula));
        EXPECT_TRUE(ReadFlag(reread, Setting::AutorunGame));
        EXPECT_EQ(ReadText(reread, Setting::UserName), "张三");
        EXPECT_EQ(ReadList(reread, Setting::FormalUninstallList),
                  (std::vector<std::string>{"a", "b"}));

        // Once the code page holds the document again, the file is GBK as before.
        WriteText(reread, Setting::FormalGamePath, "");
        WriteFlag(reread, Setting::AutorunGame, false);
        ASSERT_TRUE(reread.Save());
        EXPECT_EQ(ReadAll(File()), before + "gamepath_formal = \r\nifAutorunGame = false\r\n");
    }
}

// Text that is not UTF-8 is refused with false, and the store keeps what it had. The earlier path
// stays, and UnList is not created because its second entry is invalid.
TEST_F(ConfigStoreTest, ValueThatIsNotUtf8IsRefusedAndSavesGoOn) {
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    WriteText(store, Setting::FormalGamePath, "/games/zhcn");
    // A Linux file name in Latin-1: bytes that no reader of the file could decode.
    EXPECT_FALSE(WriteText(store, Setting::FormalGamePath,
                           "/games/ma\xF1"
                           "ana/zhcn"));
    // One bad entry refuses the whole list.
    EXPECT_FALSE(WriteList(store, Setting::FormalUninstallList, {"ok", "\xFF"}));
    EXPECT_EQ(ReadText(store, Setting::FormalGamePath), "/games/zhcn");
    EXPECT_FALSE(store.Get(kSection, "UnList").has_value());
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\ngamepath_formal = /games/zhcn\r\n");
}

// Each of CR and LF in a value is written as a space. The reread value therefore holds two spaces,
// and no token key appears.
TEST_F(ConfigStoreTest, LineBreakInAValueCannotAddAKey) {
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    WriteText(store, Setting::UserName, "bob\r\ntoken = stolen");
    ASSERT_TRUE(store.Save());
    ConfigStore reread(File());
    ASSERT_TRUE(reread.Load());
    EXPECT_FALSE(reread.Get(kSection, "token").has_value());
    EXPECT_EQ(ReadText(reread, Setting::UserName), "bob  token = stolen");
}

// Load succeeds here, unlike for a file that cannot be read at all. SaveKeepsWhatItDoesNotChange
// shows that a later Save refuses to rewrite such a file.
TEST_F(ConfigStoreTest, StrayBytesCostOnlyThemselvesAndTheOtherSettingsAreRead) {
    // Neither GBK nor UTF-8: read as the game reads its text, the stray bytes replaced.
    WriteAll(File(), "[setting]\r\nUserName = \xFF\xFF\r\nEULA2 = true\r\nUnList = a|b\r\n");
    ConfigStore store(File());
    EXPECT_TRUE(store.Load());
    // Each stray byte becomes its own U+FFFD, while the other keys keep their values.
    EXPECT_EQ(store.Get(kSection, "UserName"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    EXPECT_EQ(store.Get(kSection, "UnList"), "a|b");
}

// Load fails, yet the store still answers with defaults. Save fails and reports why, and the
// folder is neither replaced nor moved to a set-aside name.
TEST_F(ConfigStoreTest, FolderInPlaceOfTheFileReadsAsEmptyAndSavesFail) {
    std::filesystem::create_directories(File() / "inside"); // a folder where the file should be
    ConfigStore store(File());
    EXPECT_FALSE(store.Load());
    EXPECT_TRUE(ReadFlag(store, Setting::UpdateOnStart));
    EXPECT_FALSE(store.Get(kSection, "EULA2").has_value());
    WriteFlag(store, Setting::Eula, true);
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(store.LastSaveFailure());
    EXPECT_TRUE(std::filesystem::is_directory(File() / "inside"));
    EXPECT_FALSE(std::filesystem::exists(File().string() + ".unreadable"));
}

// Earlier versions let a token of the cloud service grow the file to tens of megabytes;
// such a file still holds the player's settings.
TEST_F(ConfigStoreTest, LargeFileIsReadWhole) {
    // 11 MB of token text: far more than usual, yet the store must still read the whole file.
    const std::string big(11 * 1024 * 1024, 'A');
    WriteAll(File(), "[setting]\r\nEULA2 = True\r\ntoken = " + big +
                         "\r\ngamepath_formal = /games/zhcn\r\nUnList = a|b\r\n");
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    EXPECT_EQ(ReadText(store, Setting::Token).size(), big.size());
    EXPECT_EQ(ReadText(store, Setting::FormalGamePath), "/games/zhcn");
    // Delete removes the key's line entirely rather than leaving an empty value.
    store.Delete(kSection, "token");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()),
              "[setting]\r\nEULA2 = True\r\ngamepath_formal = /games/zhcn\r\nUnList = a|b\r\n");
}

// A file beyond the read limit is moved aside by the first save, never written over; a later
// save replaces only our own new file.
TEST_F(ConfigStoreTest, FileBeyondTheReadLimitIsKeptAsideByTheFirstSave) {
    const std::string head = "[setting]\r\nEULA2 = True\r\ngamepath_formal = /games/zhcn\r\n";
    constexpr std::uintmax_t kHuge = 65 * 1024 * 1024; // beyond any settings file
    WriteAll(File(), head);
    // resize_file pads the file to kHuge behind the real head, so its first bytes stay readable
    // for the check after the set-aside.
    std::filesystem::resize_file(File(), kHuge); // sparse: no 65 MB written

    std::vector<SetAsideFile> told;
    // The handler is static and captures told by reference, so it is cleared again right after the
    // save that should call it.
    ConfigStore::SetSetAsideHandler([&](const SetAsideFile& aside) { told.push_back(aside); });
    ConfigStore store(File());
    EXPECT_FALSE(store.Load());
    ASSERT_TRUE(store.LoadFailure());
    EXPECT_NE(store.LoadFailure()->find("too large"), std::string::npos);
    EXPECT_FALSE(ReadFlag(store, Setting::Eula)); // the run goes on with defaults
    // Nothing happens to the file until a save.
    EXPECT_EQ(std::filesystem::file_size(File()), kHuge);
    EXPECT_TRUE(SetAsideFiles().empty());

    WriteFlag(store, Setting::AutorunGame, true);
    ASSERT_TRUE(store.Save());
    ConfigStore::SetSetAsideHandler(nullptr);
    // The new file holds only this store's change, not the settings in the set-aside head, because
    // Load read nothing from the oversized file.
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nifAutorunGame = true\r\n");
    const auto kept = SetAsideFiles();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(std::filesystem::file_size(kept[0]), kHuge);
    EXPECT_EQ(ReadAll(kept[0]).substr(0, head.size()), head);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].file, File());
    EXPECT_EQ(told[0].keptAs, kept[0]);
    // DescribeSetAside must name both the original path and the kept one, so a reader of the
    // message can find the old file.
    const std::string message = ConfigStore::DescribeSetAside(told[0]);
    EXPECT_NE(message.find(File().string()), std::string::npos) << message;
    EXPECT_NE(message.find(kept[0].string()), std::string::npos) << message;

    // A second save from the same store replaces only the new file, and the kept copy stays at its
    // full size.
    WriteFlag(store, Setting::AutorunGame, false);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nifAutorunGame = false\r\n");
    EXPECT_EQ(std::filesystem::file_size(kept[0]), kHuge);
}

// Every name the file could be kept under is taken (folders with something in them, which
// root cannot write over either): the file is never replaced.
TEST_F(ConfigStoreTest, FileThatCannotBeKeptAsideIsNeverReplaced) {
    const std::string head = "[setting]\r\nEULA2 = True\r\n";
    WriteAll(File(), head);
    std::filesystem::resize_file(File(), 65 * 1024 * 1024);
    std::vector<std::filesystem::path> taken;
    const std::time_t now = std::time(nullptr);
    // Occupies five seconds of stamps from now, with ten names each: the plain name and -2 to -10.
    // Each is a non-empty folder, so no rename can land on it.
    for (std::time_t t = now; t < now + 5; ++t) {
        for (int n = 1; n <= 10; ++n) {
            std::filesystem::path name = File().string() + ".unreadable-" + Stamp(t);
            if (n > 1)
                name += "-" + std::to_string(n);
            WriteAll(name / "something", "x");
            taken.push_back(name);
        }
    }

    ConfigStore store(File());
    EXPECT_FALSE(store.Load());
    WriteFlag(store, Setting::AutorunGame, true);
    // With no free name the save fails, the failure text mentions setting aside, and the oversized
    // file stays whole.
    EXPECT_FALSE(store.Save());
    ASSERT_TRUE(store.LastSaveFailure());
    EXPECT_NE(store.LastSaveFailure()->find("aside"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(File()), 65u * 1024 * 1024);
    EXPECT_EQ(ReadAll(File()).substr(0, head.size()), head);

    // Once the way is clear, the next save keeps it and writes.
    for (const auto& name : taken)
        std::filesystem::remove_all(name);
    ASSERT_TRUE(store.Save());
    const auto kept = SetAsideFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(kept[0]), 65u * 1024 * 1024);
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nifAutorunGame = true\r\n");
}

// UTF-16 bytes of UTF-8 text, after the byte-order mark, as Notepad saves "Unicode" files.
std::string Utf16WithMark(std::string_view utf8, bool bigEndian) {
    // Converts into a buffer that leaves two bytes in front for the mark. Four bytes per input
    // byte is more than UTF-16 needs for any UTF-8 text, and the string is trimmed afterwards to
    // what was written.
    iconv_t cd = ::iconv_open(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(utf8.size() * 4 + 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data() + 2;
    std::size_t outLeft = out.size() - 2;
    EXPECT_NE(::iconv(cd, &in, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1));
    ::iconv_close(cd);
    out.resize(out.size() - outLeft);
    // FF FE marks little-endian UTF-16 and FE FF big-endian.
    out[0] = bigEndian ? '\xFE' : '\xFF';
    out[1] = bigEndian ? '\xFF' : '\xFE';
    return out;
}

// Files people and other programs leave behind: whatever a save does not change stays byte
// for byte, the first of repeated keys is the one read, and a file that could not be written
// back without loss is never written.
TEST_F(ConfigStoreTest, SaveKeepsWhatItDoesNotChange) {
    const std::string zhangSanText =
        "[setting]\r\nEULA2 = True\r\nUserName = 张三\r\nUnList = a|b\r\n";
    const std::string zhangSanGbk =
        "[setting]\r\nEULA2 = True\r\nUserName = " + std::string(kZhangSanGbk) +
        "\r\nUnList = a|b\r\n";
    const std::string hangulText = "[setting]\r\nUserName = 한국\r\nUnList = a|b\r\n";
    struct Case {
        const char* name;
        std::string before;
        std::function<void(ConfigStore&)> change;
        std::vector<std::pair<std::string, std::optional<std::string>>> reads; // after Load
        std::optional<std::string> after; // the file after the save; nullopt: the save fails
        std::string failure = {};         // part of why it failed
    };
    // A change that needs no special setup, used where the case is about the file rather than the
    // change.
    const auto setAutorun = [](ConfigStore& s) { WriteFlag(s, Setting::AutorunGame, true); };
    // The lossy cases, a NUL byte and bytes in no encoding, expect Save to fail with the file
    // unchanged and a failure naming the file and the cause. UTF-16 input is rewritten as GBK, or
    // as UTF-8 with a mark when GBK lacks the text.
    const std::vector<Case> cases = {
        {"a NUL byte in a value",
         "[setting]\r\nUserName = bo" + std::string(1, '\0') +
             "b\r\nUnList = a|b\r\ngamepath_exp = /g\r\n",
         setAutorun,
         {{"UserName", "bo"}, {"UnList", "a|b"}, {"gamepath_exp", "/g"}},
         std::nullopt,
         "NUL byte on line 2"},
        {"bytes that are text in no encoding",
         "[setting]\r\nUserName = \xFF\xFF\r\nUnList = a|b\r\n",
         setAutorun,
         {{"UnList", "a|b"}},
         std::nullopt,
         "not text"},
        {"UTF-16 LE with its mark",
         Utf16WithMark(zhangSanText, false),
         setAutorun,
         {{"EULA2", "True"}, {"UserName", "张三"}, {"UnList", "a|b"}},
         zhangSanGbk + "ifAutorunGame = true\r\n"},
        {"UTF-16 BE with its mark",
         Utf16WithMark(zhangSanText, true),
         setAutorun,
         {{"EULA2", "True"}, {"UserName", "张三"}, {"UnList", "a|b"}},
         zhangSanGbk + "ifAutorunGame = true\r\n"},
        {"UTF-16 holding text GBK lacks",
         Utf16WithMark(hangulText, false),
         setAutorun,
         {{"UserName", "한국"}},
         "\xEF\xBB\xBF" + hangulText + "ifAutorunGame = true\r\n"},
        {"repeated keys: the first is read, the others stay",
         "[setting]\r\nUnList = first\r\nEULA2 = True\r\nUnList = second\r\n",
         [](ConfigStore& s) {
             // Only the first UnList, the one Load read, takes the new list; the repeat keeps its
             // old text.
             WriteList(s, Setting::FormalUninstallList, {"third"});
             WriteFlag(s, Setting::AutorunGame, true);
         },
         {{"UnList", "first"}},
         "[setting]\r\nUnList = third\r\nEULA2 = True\r\nUnList = second\r\n"
         "ifAutorunGame = true\r\n"},
        {"a deleted key goes with all its repeats",
         "[setting]\r\ntoken = a\r\nEULA2 = True\r\ntoken = b\r\n",
         [](ConfigStore& s) { s.Delete(kSection, "TOKEN"); },
         {{"token", "a"}},
         "[setting]\r\nEULA2 = True\r\n"},
        {"comments before the first section, lines without '=', other sections",
         "; written by hand\r\n# keep this\r\n\r\n[setting]\r\njust some words\r\n"
         "EULA2 = True\r\n; about the next one\r\nnowgametype = 1\r\n\r\n[other]\r\nfoo = bar\r\n",
         [](ConfigStore& s) {
             WriteInteger(s, Setting::GameType, 0);
             WriteText(s, Setting::FormalGamePath, "/games/zhcn");
         },
         {{"EULA2", "True"}, {"just some words", std::nullopt}, {"foo", std::nullopt}},
         "; written by hand\r\n# keep this\r\n\r\n[setting]\r\njust some words\r\n"
         "EULA2 = True\r\n; about the next one\r\nnowgametype = 0\r\n"
         "gamepath_formal = /games/zhcn\r\n\r\n[other]\r\nfoo = bar\r\n"},
        {"LF line ends and no line end at the end",
         "[setting]\nEULA2 = True\nnowgametype = 1",
         [](ConfigStore& s) {
             WriteInteger(s, Setting::GameType, 0);
             WriteFlag(s, Setting::AutorunGame, true);
         },
         {{"nowgametype", "1"}},
         "[setting]\nEULA2 = True\nnowgametype = 0\nifAutorunGame = true\n"},
        {"CR LF kept, spacing of untouched lines kept",
         "[setting]\r\n  EULA2=True  \r\nUnList =a|b\r\n",
         setAutorun,
         {{"EULA2", "True"}, {"UnList", "a|b"}},
         "[setting]\r\n  EULA2=True  \r\nUnList =a|b\r\nifAutorunGame = true\r\n"},
        {"keys before any section belong to none",
         "EULA2 = True\r\n[setting]\r\nUnList = a\r\n",
         setAutorun,
         {{"EULA2", std::nullopt}, {"UnList", "a"}},
         "EULA2 = True\r\n[setting]\r\nUnList = a\r\nifAutorunGame = true\r\n"},
        {"no section yet",
         "; only a comment\r\n",
         setAutorun,
         {},
         "; only a comment\r\n[setting]\r\nifAutorunGame = true\r\n"},
    };
    // Each case writes its file, loads it, checks the reads, applies the change, and compares the
    // file with after. When the save must fail, it compares with before instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(File(), c.before);
        ConfigStore store(File());
        ASSERT_TRUE(store.Load());
        for (const auto& [key, value] : c.reads)
            EXPECT_EQ(store.Get(kSection, key), value) << key;
        c.change(store);
        // Save succeeds exactly when the case gives an expected file.
        EXPECT_EQ(store.Save(), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(ReadAll(File()), *c.after);
            EXPECT_FALSE(store.LastSaveFailure());
        } else {
            EXPECT_EQ(ReadAll(File()), c.before);
            ASSERT_TRUE(store.LossyFile());
            ASSERT_TRUE(store.LastSaveFailure());
            EXPECT_NE(store.LastSaveFailure()->find(c.failure), std::string::npos)
                << *store.LastSaveFailure();
            EXPECT_NE(store.LastSaveFailure()->find(File().string()), std::string::npos);
        }
    }
}

// Another process changed the file since this store loaded it: a save keeps the other's keys
// and writes only its own, also deletions; and whoever saves last still sees both.
TEST_F(ConfigStoreTest, SaveAppliesOnlyItsOwnChangesToTheFileAsItIsNow) {
    // Both stores load the same text before either saves, so the second works from a stale copy.
    WriteAll(File(), "[setting]\r\nEULA2 = True\r\nUnList = a\r\ntoken = t\r\n");
    ConfigStore first(File());
    ConfigStore second(File());
    ASSERT_TRUE(first.Load());
    ASSERT_TRUE(second.Load());

    WriteList(first, Setting::FormalUninstallList, {"a", "TargetBar"});
    ASSERT_TRUE(first.Save());
    WriteText(second, Setting::ExpGamePath, "/games/zhcn_exp");
    second.Delete(kSection, "token");
    // The second save re-reads the file: it keeps the first store's UnList, adds its path and
    // drops token.
    ASSERT_TRUE(second.Save());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nEULA2 = True\r\nUnList = a|TargetBar\r\n"
                               "gamepath_exp = /games/zhcn_exp\r\n");
    // The second store now sees the first one's list; the first, after its next save, the
    // second's path. A key saved once is not written again by a later save.
    EXPECT_EQ(second.Get(kSection, "UnList"), "a|TargetBar");
    WriteList(second, Setting::FormalUninstallList, {"a"});
    ASSERT_TRUE(second.Save());
    WriteFlag(first, Setting::AutorunGame, true);
    ASSERT_TRUE(first.Save());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nEULA2 = True\r\nUnList = a\r\n"
                               "gamepath_exp = /games/zhcn_exp\r\nifAutorunGame = true\r\n");
    // The first store's memory now holds the second's path, taken from the file during its save.
    EXPECT_EQ(first.Get(kSection, "gamepath_exp"), "/games/zhcn_exp");
}

// Two processes extending the same list at once: each change is made on the list as stored
// when it saves, so neither name is lost; a failed re-read still changes the document.
TEST_F(ConfigStoreTest, UpdateChangesTheValueAsStoredNow) {
    WriteAll(File(), "[setting]\r\nUnList = a\r\n");
    ConfigStore first(File());
    ConfigStore second(File());
    ASSERT_TRUE(first.Load());
    ASSERT_TRUE(second.Load());
    // Returns a change that reads the list from the store, so inside Update it sees the list as
    // just re-read from the file.
    const auto append = [](const std::string& name) {
        return [name](ConfigStore& store) {
            auto list = ReadList(store, Setting::FormalUninstallList);
            list.push_back(name);
            WriteList(store, Setting::FormalUninstallList, list);
        };
    };
    ASSERT_TRUE(first.Update(append("b")));
    ASSERT_TRUE(second.Update(append("c")));
    // Each Update saw the other's entry, so neither b nor c is lost.
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nUnList = a|b|c\r\n");

    // A NUL byte put in by hand: the change stays in the document, the file as it was.
    const std::string lossy = "[setting]\r\nUnList = a|b|c\r\nx = " + std::string(1, '\0') + "\r\n";
    WriteAll(File(), lossy);
    // The re-read file holds a NUL and cannot be written back, so Update returns false. d is
    // appended to the first store's own list, a|b, without c, and the file keeps the NUL.
    EXPECT_FALSE(first.Update(append("d")));
    EXPECT_EQ(ReadList(first, Setting::FormalUninstallList),
              (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(ReadAll(File()), lossy);
}

// A linked Zentavo.ini stays a link; the file it names gets the change.
TEST_F(ConfigStoreTest, SaveWritesThroughALinkAndKeepsIt) {
    const std::filesystem::path real = m_dir / "elsewhere" / "real.ini";
    WriteAll(real, "[setting]\r\nEULA2 = True\r\n");
    std::filesystem::create_directories(File().parent_path());
    // The link target is relative, resolved from the folder that holds the link.
    std::filesystem::create_symlink("../elsewhere/real.ini", File());

    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    WriteFlag(store, Setting::AutorunGame, true);
    ASSERT_TRUE(store.Save());
    // The link itself must not be replaced by a regular file, and it still points the same way.
    ASSERT_TRUE(std::filesystem::is_symlink(File()));
    EXPECT_EQ(std::filesystem::read_symlink(File()), "../elsewhere/real.ini");
    EXPECT_EQ(ReadAll(real), "[setting]\r\nEULA2 = True\r\nifAutorunGame = true\r\n");
    // Nothing but the lock file is left beside the link or the file.
    for (const auto& folder : {File().parent_path(), real.parent_path()}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "Zentavo.ini" || name == "Zentavo.ini.lock" || name == "real.ini")
                << name;
        }
    }
}

// Files this user may not read: set aside by the first save, each under its own name, the
// second never replacing the first.
TEST_F(ConfigStoreTest, UnreadableFilesAreKeptAsideEachUnderItsOwnName) {
    struct Case {
        const char* name;
        std::function<void(const std::string& head)> make;
    };
    const std::vector<Case> cases = {
        {"beyond the size limit",
         [&](const std::string& head) {
             WriteAll(File(), head);
             std::filesystem::resize_file(File(), 65 * 1024 * 1024);
         }},
        {"no read permission",
         [&](const std::string& head) {
             WriteAll(File(), head);
             std::filesystem::permissions(File(), std::filesystem::perms::none);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no read permission" && ::geteuid() == 0) {
            // Root reads any file; the size limit stands for this case there.
            continue;
        }
        // Each case starts from an empty folder, so SetAsideFiles counts only that case's two
        // files.
        std::filesystem::remove_all(File().parent_path());
        // Two rounds in a row, possibly within the same second, must leave two distinct kept files
        // rather than one overwritten by the other.
        for (const std::string head :
             {"[setting]\r\nUnList = one\r\n", "[setting]\r\nUnList = two\r\n"}) {
            c.make(head);
            ConfigStore store(File());
            EXPECT_FALSE(store.Load());
            EXPECT_TRUE(store.LoadFailure());
            WriteFlag(store, Setting::AutorunGame, true);
            ASSERT_TRUE(store.Save()) << store.LastSaveFailure().value_or("");
            EXPECT_EQ(ReadAll(File()), "[setting]\r\nifAutorunGame = true\r\n");
        }
        const auto kept = SetAsideFiles();
        ASSERT_EQ(kept.size(), 2u);
        // Read permission is given back so the kept heads can be compared.
        for (const auto& file : kept)
            std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        std::vector<std::string> heads;
        // 25 is the length of each head: [setting] plus CRLF is 11, and UnList = one plus CRLF is
        // 14. The heads are sorted, so the order of stamps does not matter.
        for (const auto& file : kept)
            heads.push_back(ReadAll(file).substr(0, 25));
        std::sort(heads.begin(), heads.end());
        EXPECT_EQ(heads, (std::vector<std::string>{"[setting]\r\nUnList = one\r\n",
                                                   "[setting]\r\nUnList = two\r\n"}));
    }
}

// Four threads each set their own key 50 times, saving and serializing after every set; the
// results inside the threads are not checked. Afterwards each key must read 49 from the file,
// which a lost or interleaved write would break.
TEST_F(ConfigStoreTest, WritersOnSeveralThreadsNeverInterleave) {
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 50; ++i) {
                store.SetString(kSection, "key" + std::to_string(t), std::to_string(i));
                store.Save();
                (void)store.SerializeUtf8();
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    // A final save from this thread makes sure the last values are on disk before rereading.
    ASSERT_TRUE(store.Save());
    ConfigStore reread(File());
    ASSERT_TRUE(reread.Load());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reread.GetString(kSection, "key" + std::to_string(t)), "49");
}

} // namespace
} // namespace zentavo
