// Names from a mirror with terminal escapes, tabs and line breaks, as the real zentavo-cli
// prints them, and what an update makes of archive entries and Config.ini paths that hold
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CliProcess.h"
#include "CliRun.h"
#include "Standin.h"
#include "TempDir.h"
#include "platform/Codec.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

const std::string kEvilName = "Evil\x1b[2J";
const std::string kTitledName = "Titled";
const std::string kTitle = "\x1b]0;owned\x07\x1b[31mRed\tTab";
const std::string kBadFile = "bad\x1b]0;x\x07.lua";

void WriteAddon(const fs::path& tree, const std::string& name, const std::string& title,
                const std::vector<std::string>& files) {
    const std::string info =
        "[" + name + "]\r\nname=" + title + "\r\ndesc=desc\r\nZivu_version=1.0\r\nauthor=me\r\n";
    WriteAll(tree / name / "info.ini", *platform::Utf8ToGbk(info));
    for (const auto& file : files)
        WriteAll(tree / name / file, "-- " + file);
}

class AddonsOutput : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_data = std::make_unique<TempDir>();
        fs::copy(StandinServer::SampleDir() / "addons", s_data->Path() / "addons",
                 fs::copy_options::recursive);
        const fs::path formal = s_data->Path() / "addons/formal";
        WriteAddon(formal, kEvilName, "evil", {"main.lua"});
        WriteAddon(formal, kTitledName, kTitle, {"main.lua", kBadFile});
        StandinServer::Options options;
        options.data = s_data->Path();
        s_standin = std::make_unique<StandinServer>(options);
    }
    static void TearDownTestSuite() {
        s_standin.reset();
        s_data.reset();
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(s_standin->Started()) << s_standin->Error();
        m_home = std::make_unique<FakeHome>();
        s_standin->ApplyEnv(m_home->Env());
        std::string output;
        ASSERT_TRUE(StandinServer::MakeGame(m_home->WinePrefix(), &output)) << output;
    }

    fs::path Addons() const { return MadeGameFolder(m_home->WinePrefix()) / "Interface"; }

    static inline std::unique_ptr<TempDir> s_data;
    static inline std::unique_ptr<StandinServer> s_standin;
    std::unique_ptr<FakeHome> m_home;
};

TEST_F(AddonsOutput, ListShowsEscapesAndKeepsOneLinePerAddon) {
    const auto list = RunCliProcess({"addons", "list"});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(FirstTerminalControl(list.out), std::string::npos) << list.out;
    EXPECT_EQ(FirstTerminalControl(list.err), std::string::npos) << list.err;
    bool sawTitled = false;
    bool sawEvil = false;
    for (const auto& line : LinesOf(list.out)) {
        // name, title, version, state and perhaps "uninstalled": no field more.
        const auto tabs = std::count(line.begin(), line.end(), '\t');
        EXPECT_TRUE(tabs == 3 || tabs == 4) << line;
        if (line.starts_with(kTitledName + "\t")) {
            sawTitled = true;
            EXPECT_TRUE(line.starts_with("Titled\t\\x1B]0;owned\\x07\\x1B[31mRed\\tTab\t1\t"))
                << line;
        }
        sawEvil = sawEvil || line.starts_with("Evil\\x1B[2J\tevil\t");
    }
    EXPECT_TRUE(sawTitled) << list.out;
    EXPECT_TRUE(sawEvil) << list.out;
    // Chinese titles stay readable.
    EXPECT_NE(list.out.find("背包整理"), std::string::npos) << list.out;
}

// The package holds entries with control characters: it is refused, the progress says why,
// and the update goes on file by file, where the same paths are refused by the same rule.
TEST_F(AddonsOutput, UpdateRefusesControlCharacterNamesAndSaysWhyItFallsBack) {
    const auto update = RunCliProcess({"addons", "update"});
    EXPECT_EQ(FirstTerminalControl(update.out), std::string::npos) << update.out;
    EXPECT_EQ(FirstTerminalControl(update.err), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("插件安装包无法使用（含有不安全的文件名），改为逐个下载插件文件"),
              std::string::npos)
        << update.err;
    // The progress lines name the add-on by its escaped title.
    EXPECT_NE(update.err.find("\\x1B]0;owned\\x07\\x1B[31mRed\\tTab "), std::string::npos)
        << update.err;
    EXPECT_NE(update.err.find("'Evil\\x1B[2J' could not be installed"), std::string::npos)
        << update.err;
    // The sample's add-ons arrived; nothing below Interface has a control character.
    EXPECT_TRUE(fs::exists(Addons() / "BagSort/main.lua"));
    for (const auto& entry : fs::recursive_directory_iterator(Addons())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(FirstTerminalControl(name), std::string::npos) << entry.path();
        EXPECT_EQ(name.find('\n'), std::string::npos) << entry.path();
    }
    EXPECT_FALSE(fs::exists(Addons() / kTitledName / kBadFile));
}

TEST_F(AddonsOutput, NamesInErrorMessagesAreEscaped) {
    const auto install = RunCliProcess({"addons", "install", "No\x1b[2JSuch\nline"});
    EXPECT_EQ(install.code, 1);
    EXPECT_EQ(FirstTerminalControl(install.err), std::string::npos) << install.err;
    EXPECT_NE(install.err.find("no add-on named 'No\\x1B[2JSuch\\nline' in the catalog"),
              std::string::npos)
        << install.err;
    const auto unknown = RunCliProcess({"addons", "list", "--edition", "x\x1b[31m"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("'x\\x1B[31m'"), std::string::npos) << unknown.err;
}

} // namespace
} // namespace zentavo::test
