// The cloud's names and the refusals of restored archives and listings, as the real
// zentavo-cli prints them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "CliRun.h"
#include "Standin.h"
#include "TempDir.h"
#include "ZipTestSupport.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

class CloudOutput : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_home = std::make_unique<FakeHome>();
        s_standin = std::make_unique<StandinServer>();
        if (!s_standin->Started())
            return;
        s_standin->ApplyEnv(s_home->Env());
        s_home->Env().Set("ZENTAVO_PASSWORD", "zentavo-demo");
        s_ready = StandinServer::MakeGame(s_home->WinePrefix()) &&
                  RunCliProcess({"account", "login", "player"}).code == 0;
    }
    static void TearDownTestSuite() {
        s_standin.reset();
        s_home.reset();
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(s_standin->Started()) << s_standin->Error();
        ASSERT_TRUE(s_ready) << "no game installation or no login";
        fs::remove_all(Cloud());
        fs::create_directories(Cloud());
    }

    static fs::path Cloud() { return s_standin->CloudFolder("player"); }
    static fs::path Game() { return MadeGameFolder(s_home->WinePrefix()); }

    static inline std::unique_ptr<FakeHome> s_home;
    static inline std::unique_ptr<StandinServer> s_standin;
    static inline bool s_ready = false;
};

// The service names the account; a name with a terminal escape and a line break must not
// forge a second line of the status.
TEST_F(CloudOutput, AccountStatusPrintsTheServicesNameOnOneLine) {
    WriteAll(s_standin->DataDir() / "user-names.json",
             R"({"player": "evil\u001b[2J\nforged line\u009b31m 玩家"})");
    const auto status = RunCliProcess({"account", "status"});
    fs::remove(s_standin->DataDir() / "user-names.json");
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out, "evil\\x1B[2J\\nforged line\\u009B31m 玩家\n");
}

// Zip bombs and archives with unsafe names, as a backup and as the saved add-ons: the
// message names what refused them, and nothing is written.
TEST_F(CloudOutput, RefusedArchivesNameTheirReason) {
    const std::string zeros(80 << 20, '\0');
    const std::string deflatedZeros = RawDeflate(zeros);
    std::vector<RawEntry> many;
    for (int i = 0; i < 50001; ++i)
        many.push_back({"Z1/e" + std::to_string(i), ""});
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"too many entries", many, "it holds more than 50000 entries"},
        {"ratio bomb",
         {{"Z1/S_R.dat.addon", zeros, 0, 0, deflatedZeros}},
         "it would unpack to more than 100 times its own size"},
        {"escape in a name",
         {{"Z1/S_R.dat\x1b]0;x\x07", "x"}},
         "an entry's name leaves the folder, holds a control character or is not text"},
        {"line break in a name", {{"Z1/S_R\r\n.dat", "x"}}, "holds a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteRawArchive(Cloud() / "Z1_S_R.zip", c.entries));
        fs::copy_file(Cloud() / "Z1_S_R.zip", Cloud() / "Interface.zip",
                      fs::copy_options::overwrite_existing);
        const auto userData = TreeOf(Game() / "userdata");
        const auto addons = TreeOf(Game() / "Interface");
        for (const auto& args : {std::vector<std::string>{"backup", "restore", "Z1_S_R.zip"},
                                 std::vector<std::string>{"saves", "restore"}}) {
            const auto restore = RunCliProcess(args);
            EXPECT_EQ(restore.code, 1) << args[0];
            EXPECT_NE(restore.err.find(std::string("the archive cannot be unpacked: ")),
                      std::string::npos)
                << args[0] << ": " << restore.err;
            EXPECT_NE(restore.err.find(c.reason), std::string::npos)
                << args[0] << ": " << restore.err;
            EXPECT_EQ(FirstTerminalControl(restore.err), std::string::npos) << restore.err;
        }
        EXPECT_EQ(TreeOf(Game() / "userdata"), userData);
        EXPECT_EQ(TreeOf(Game() / "Interface"), addons);
    }
}

// A listing larger than the program reads is refused with the cap in the message, and the
// listing commands say so instead of only that loading failed.
TEST_F(CloudOutput, ListingBeyondTheCapIsRefusedWithItsReason) {
    // Each entry of the service's listing has about ten values.
    for (int i = 0; i < 12000; ++i)
        WriteAll(Cloud() / ("f" + std::to_string(i)), "");
    for (const auto& args :
         {std::vector<std::string>{"backup", "list"}, std::vector<std::string>{"saves", "list"}}) {
        const auto list = RunCliProcess(args);
        EXPECT_EQ(list.code, 1) << args[0];
        EXPECT_NE(list.err.find("the cloud folder's listing is too large to read: more than "
                                "100000 values"),
                  std::string::npos)
            << args[0] << ": " << list.err;
    }
    // Below the cap, the same folder lists.
    for (int i = 0; i < 12000; i += 2)
        fs::remove(Cloud() / ("f" + std::to_string(i)));
    WriteAll(Cloud() / "Z1_S_R.zip", "bytes");
    const auto list = RunCliProcess({"backup", "list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(list.out.starts_with("Z1_S_R.zip\tZ1\tS\tR\t")) << list.out;
}

} // namespace
} // namespace zentavo::test
