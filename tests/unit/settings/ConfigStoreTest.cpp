#include <gtest/gtest.h>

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
    std::filesystem::path File() const { return m_dir / "Zentavo" / "Zentavo.ini"; }

    // A store loaded from a file holding the one line "key = value" under [setting].
    ConfigStore& LoadWith(std::string_view key, std::optional<std::string_view> value) {
        std::string text = "[setting]\r\n";
        if (value)
            text += std::string(key) + " = " + std::string(*value) + "\r\n";
        WriteAll(File(), text);
        m_store = std::make_unique<ConfigStore>(File());
        EXPECT_TRUE(m_store->Load());
        return *m_store;
    }

    TempDir m_dir;
    std::unique_ptr<ConfigStore> m_store;
};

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
        WriteList(store, Setting::FormalUninstallList, list);
        ASSERT_TRUE(store.Save());
        EXPECT_EQ(ReadAll(File()), "[setting]\r\nUnList = " + std::string(c.stored) + "\r\n");
    }
}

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

TEST_F(ConfigStoreTest, FileIsGbkWithSpacedEqualsCrLfAndKeysInFileOrderThenNewOnes) {
    WriteAll(File(), "[setting]\r\n"
                     "nowgametype = 1\r\n"
                     "ifAutorunGame = false\r\n"
                     "UserName = " +
                         std::string(kZhangSanGbk) + "\r\n");
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(ReadText(store, Setting::UserName), "张三");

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

TEST_F(ConfigStoreTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
    WriteAll(File(), "[Setting]\r\neula2 = TRUE\r\n");
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    store.SetString("setting", "EULA2", "false");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()), "[Setting]\r\neula2 = false\r\n");
}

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
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nEULA2 = true\r\nUserName = " +
                                   std::string(kZhangSanGbk) + "\r\nifUpDataOnStart = false\r\n");
}

TEST_F(ConfigStoreTest, FailedSaveLeavesThePreviousFileWhole) {
    const std::string before = "[setting]\r\nEULA2 = True\r\nUnList = a|b\r\n";
    WriteAll(File(), before);
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    WriteFlag(store, Setting::Eula, false);

    platform::SetSaveFaultHookForTesting([](const std::filesystem::path&) { return false; });
    const bool saved = store.Save();
    platform::SetSaveFaultHookForTesting(nullptr);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(File()), before);
    // The in-memory value stays; the failure is there for whoever must report it.
    EXPECT_FALSE(ReadFlag(store, Setting::Eula));
    ASSERT_TRUE(store.LastSaveFailure());
    EXPECT_NE(store.LastSaveFailure()->find("simulated failure"), std::string::npos);
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(store.LastSaveFailure());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nEULA2 = false\r\nUnList = a|b\r\n");
}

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

TEST_F(ConfigStoreTest, ValueThatIsNotUtf8IsRefusedAndSavesGoOn) {
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    WriteText(store, Setting::FormalGamePath, "/games/zhcn");
    // A Linux file name in Latin-1: bytes that no reader of the file could decode.
    EXPECT_FALSE(WriteText(store, Setting::FormalGamePath,
                           "/games/ma\xF1"
                           "ana/zhcn"));
    EXPECT_FALSE(WriteList(store, Setting::FormalUninstallList, {"ok", "\xFF"}));
    EXPECT_EQ(ReadText(store, Setting::FormalGamePath), "/games/zhcn");
    EXPECT_FALSE(store.Get(kSection, "UnList").has_value());
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\ngamepath_formal = /games/zhcn\r\n");
}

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

TEST_F(ConfigStoreTest, StrayBytesCostOnlyThemselvesAndTheOtherSettingsAreRead) {
    // Neither GBK nor UTF-8: read as the game reads its text, the stray bytes replaced.
    WriteAll(File(), "[setting]\r\nUserName = \xFF\xFF\r\nEULA2 = true\r\nUnList = a|b\r\n");
    ConfigStore store(File());
    EXPECT_TRUE(store.Load());
    EXPECT_EQ(store.Get(kSection, "UserName"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    EXPECT_EQ(store.Get(kSection, "UnList"), "a|b");
}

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
    const std::string big(11 * 1024 * 1024, 'A');
    WriteAll(File(), "[setting]\r\nEULA2 = True\r\ntoken = " + big +
                         "\r\ngamepath_formal = /games/zhcn\r\nUnList = a|b\r\n");
    ConfigStore store(File());
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(ReadFlag(store, Setting::Eula));
    EXPECT_EQ(ReadText(store, Setting::Token).size(), big.size());
    EXPECT_EQ(ReadText(store, Setting::FormalGamePath), "/games/zhcn");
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
    std::filesystem::resize_file(File(), kHuge); // sparse: no 65 MB written
    const std::filesystem::path kept = File().string() + ".unreadable";

    ConfigStore store(File());
    EXPECT_FALSE(store.Load());
    EXPECT_FALSE(ReadFlag(store, Setting::Eula)); // the run goes on with defaults
    // Nothing happens to the file until a save.
    EXPECT_EQ(std::filesystem::file_size(File()), kHuge);
    EXPECT_FALSE(std::filesystem::exists(kept));

    WriteFlag(store, Setting::AutorunGame, true);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nifAutorunGame = true\r\n");
    ASSERT_EQ(std::filesystem::file_size(kept), kHuge);
    EXPECT_EQ(ReadAll(kept).substr(0, head.size()), head);

    WriteFlag(store, Setting::AutorunGame, false);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nifAutorunGame = false\r\n");
    EXPECT_EQ(std::filesystem::file_size(kept), kHuge);
}

TEST_F(ConfigStoreTest, FileThatCannotBeKeptAsideIsNeverReplaced) {
    const std::string head = "[setting]\r\nEULA2 = True\r\n";
    WriteAll(File(), head);
    std::filesystem::resize_file(File(), 65 * 1024 * 1024);
    // A folder with something in it under the name the file would be kept as: the move fails,
    // for root too.
    const std::filesystem::path kept = File().string() + ".unreadable";
    WriteAll(kept / "something", "x");

    ConfigStore store(File());
    EXPECT_FALSE(store.Load());
    WriteFlag(store, Setting::AutorunGame, true);
    EXPECT_FALSE(store.Save());
    ASSERT_TRUE(store.LastSaveFailure());
    EXPECT_NE(store.LastSaveFailure()->find("aside"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(File()), 65u * 1024 * 1024);
    EXPECT_EQ(ReadAll(File()).substr(0, head.size()), head);

    // Once the way is clear, the next save keeps it and writes.
    std::filesystem::remove_all(kept);
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(std::filesystem::file_size(kept), 65u * 1024 * 1024);
    EXPECT_EQ(ReadAll(File()), "[setting]\r\nifAutorunGame = true\r\n");
}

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
    ASSERT_TRUE(store.Save());
    ConfigStore reread(File());
    ASSERT_TRUE(reread.Load());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reread.GetString(kSection, "key" + std::to_string(t)), "49");
}

} // namespace
} // namespace zentavo
