/*
 * Tests the self-update path: parsing the published version against the running one, refusing
 * system program folders, and the window's check at start. ComparePublishedVersion and
 * ProgramFolderWritable are tested on their own. SelfUpdateTest's SetUp points the window's
 * environment at m_standin and moves the process into a work folder of its own. It installs
 * m_carried as the updater's bytes and records every Yes/No question; TearDown undoes this in
 * reverse. Each test publishes a version through the admin endpoint, starts the window, and then
 * waits for CheckDone, a question or an exit code.
 */
#include "WindowFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>

#include "TempDir.h"
#include "ui/MessageBoxes.h"
#include "ui/SelfUpdate.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

TEST(PublishedVersionTest, TheVersionIsComparedInSinglePrecision) {
    using ui::PublishedVersion;
    struct Case {
        const char* xml;
        PublishedVersion expected;
    };
    // Numbers with a fraction sit either side of the running 3.04. Text the reader refuses,
    // non-finite values or ones past float's range all give NotNewer. A document without
    // Update/Setting/Version, or cut short, gives Unknown instead.
    const Case cases[] = {
        {"<Update><Setting><Version>3.05</Version></Setting></Update>", PublishedVersion::Newer},
        // 3.04 as a float is just below 3.04.
        {"<Update><Setting><Version>3.04</Version></Setting></Update>", PublishedVersion::NotNewer},
        {"<Update><Setting><Version>3.041</Version></Setting></Update>", PublishedVersion::Newer},
        {"<Update><Setting><Version>2.99</Version></Setting></Update>", PublishedVersion::NotNewer},
        {"<Update><Setting><Version>soon</Version></Setting></Update>", PublishedVersion::NotNewer},
        {"<Update><Setting><Version>inf</Version></Setting></Update>", PublishedVersion::NotNewer},
        {"<Update><Setting><Version>nan</Version></Setting></Update>", PublishedVersion::NotNewer},
        {"<Update><Setting><Version>1e39</Version></Setting></Update>", PublishedVersion::NotNewer},
        // Digits with an optional fraction, as the updater reads them: nothing else offers it.
        {"<Update><Setting><Version>1e3</Version></Setting></Update>", PublishedVersion::NotNewer},
        {"<Update><Setting><Version>3.05abc</Version></Setting></Update>",
         PublishedVersion::NotNewer},
        {"<Update><Setting><Version>+3.05</Version></Setting></Update>",
         PublishedVersion::NotNewer},
        {"<Update><Setting><Version>1000000000000000000000000000000000000000</Version>"
         "</Setting></Update>",
         PublishedVersion::NotNewer},
        {"<Update><Setting><Version></Version></Setting></Update>", PublishedVersion::NotNewer},
        {"<Update><Setting><Version> 3.05\n</Version></Setting></Update>", PublishedVersion::Newer},
        {"<Update><Setting><Log>3.05</Log></Setting></Update>", PublishedVersion::Unknown},
        {"<Update><Version>3.05</Version></Update>", PublishedVersion::Unknown},
        {"<html>not found</html>", PublishedVersion::Unknown},
        {"<Update><Setting><Version>3.05", PublishedVersion::Unknown},
        {"", PublishedVersion::Unknown},
    };
    // Every case is compared against the running version 3.04; streaming the XML names the row
    // that failed.
    for (const Case& c : cases)
        EXPECT_EQ(ui::ComparePublishedVersion(c.xml, 3.04), c.expected) << c.xml;
}

// A stand-in updater: it writes what it was started with, in the folder it was started in.
const char kFakeUpdater[] = "#!/bin/sh\n"
                            "# 请从主程序启动本更新程序。\n"
                            "printf '%s\\n' \"$0\" \"$@\" \"$ZENTAVO_UPDATE_TARGET\" "
                            "\"$ZENTAVO_UPDATE_PID\" \"$PWD\" >started.txt\n";

// The window started in a working directory of its own (not the program's folder) against
// the stand-in's update folder.
class SelfUpdateTest : public WindowFixture {
protected:
    // The saved working directory must be taken before current_path changes, because TearDown
    // restores exactly this value. From here on, the window writes its updater into WorkFolder
    // rather than the program folder.
    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        m_checkForUpdates = true;
        fs::create_directories(ProgramFolder());
        fs::create_directories(WorkFolder());
        m_previousFolder = fs::current_path();
        fs::current_path(WorkFolder());
        ui::SetCarriedUpdaterForTesting(&m_carried);
        m_previousAnswerer = ui::SetMessageBoxAnswererForTesting(
            [this](QWidget*, QMessageBox::Icon, const QString& text, const QString& caption,
                   QMessageBox::StandardButtons buttons) {
                // Each question is kept as "caption|text", the same form as kQuestion. The
                // updater's contents are read at that moment, so a test can prove the file was
                // written before the player was asked.
                m_asked.push_back(caption.toStdString() + "|" + text.toStdString());
                EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
                m_updaterAtQuestion = ReadAll(Updater());
                return m_answer;
            });
    }
    void TearDown() override {
        // The window ends first, while the test's answerer, carried updater and working folder are
        // still in place.
        WindowFixture::TearDown();
        ui::SetMessageBoxAnswererForTesting(m_previousAnswerer);
        ui::SetCarriedUpdaterForTesting(nullptr);
        fs::current_path(m_previousFolder);
    }

    fs::path ProgramFolder() const { return m_folders / "program"; }
    fs::path WorkFolder() const { return m_folders / "work"; }
    fs::path Updater() const { return WorkFolder() / "Update"; }

    ui::CMainDlg& Start() {
        return MakeWindow(
            {.webEngine = false, .trayAvailable = false, .programFolder = ProgramFolder()});
    }
    // The check has fetched the description and its answer has been handled.
    bool CheckDone() {
        // The request alone is not enough: the window may still be handling the answer, so both
        // conditions must hold.
        return ProcessUntil([&] {
            return m_standin.RequestLog().find("update.xml") != std::string::npos &&
                   !m_window->IsCheckingForUpdate();
        });
    }
    void PublishVersion(const std::string& version) {
        ASSERT_TRUE(m_standin.Admin("/_admin/update?version=" + version));
    }

    StandinServer m_standin;
    TempDir m_folders;
    fs::path m_previousFolder;
    // The bytes the window writes out as its updater. The script records its path, its arguments,
    // two environment variables and its working directory in started.txt.
    QByteArray m_carried{kFakeUpdater};
    ui::MessageBoxAnswerer m_previousAnswerer;
    std::vector<std::string> m_asked;
    std::string m_updaterAtQuestion;
    // No by default, so a test that offers an update keeps the program running unless it sets Yes.
    QMessageBox::StandardButton m_answer = QMessageBox::No;
};

const std::string kQuestion = "Zentavo|检测到最新版本，是否升级？";

TEST_F(SelfUpdateTest, NothingNewerOffersNothingAndRemovesALeftOverUpdater) {
    PublishVersion("3.04");
    // A leftover updater with exactly the carried bytes, which the check removes when nothing
    // newer is published.
    WriteAll(Updater(), kFakeUpdater);
    Start();
    ASSERT_TRUE(CheckDone());
    EXPECT_TRUE(m_asked.empty());
    EXPECT_FALSE(fs::exists(Updater()));
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(SelfUpdateTest, APlayersOwnFileOfTheSameNameIsNeitherDeletedNorReplaced) {
    WriteAll(Updater(), "my own notes\n");
    // The same foreign file is kept both when nothing is newer and when an update exists.
    for (const char* version : {"3.04", "3.05"}) {
        SCOPED_TRACE(version);
        PublishVersion(version);
        Start();
        ASSERT_TRUE(CheckDone());
        EXPECT_EQ(ReadAll(Updater()), "my own notes\n");
        EXPECT_TRUE(m_asked.empty()); // without its updater the update cannot be offered
        WindowFixture::TearDown();
        // The log is cleared each round, because CheckDone looks for "update.xml" in it and would
        // otherwise pass at once on the second round.
        ASSERT_TRUE(m_standin.Admin("/_admin/log/clear"));
    }
}

TEST_F(SelfUpdateTest, ANewerVersionWritesTheUpdaterAndAsksNoKeepsRunning) {
    PublishVersion("3.05");
    Start();
    ASSERT_TRUE(ProcessUntil([&] { return !m_asked.empty(); }, 20000));
    EXPECT_EQ(m_asked, std::vector<std::string>{kQuestion});
    // Written before the question, executable, exactly the carried bytes.
    EXPECT_EQ(m_updaterAtQuestion, std::string(kFakeUpdater));
    struct stat info {};
    ASSERT_EQ(::stat(Updater().c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_FALSE(fs::exists(ProgramFolder() / "Update"));
    // Gives a wrongly started updater or exit time to show before the checks that nothing
    // happened.
    QTest::qWait(300);
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_TRUE(fs::exists(Updater()));
    EXPECT_FALSE(fs::exists(WorkFolder() / "started.txt"));
}

TEST_F(SelfUpdateTest, YesStartsTheUpdaterWithItsCommandLineAndEndsWithZero) {
    PublishVersion("3.05");
    m_answer = QMessageBox::Yes;
    Start();
    ASSERT_TRUE(ProcessUntil([&] { return !m_exitCodes.empty(); }, 20000));
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    ASSERT_TRUE(ProcessUntil([&] { return fs::exists(WorkFolder() / "started.txt"); }));
    // The file can exist before the script's printf has finished, so waiting for content avoids
    // reading it half written.
    ASSERT_TRUE(ProcessUntil([&] { return ReadAll(WorkFolder() / "started.txt").size() > 20; }));
    // Expected lines in order: the script's path as $0, the two arguments url=… and version=3.04,
    // the target (the program folder), the PID of this test process (the window runs in it) and
    // the work folder.
    const std::string expected = Updater().string() + "\n" + "url=" + m_standin.UpdateBaseUrl() +
                                 "update.xml\n" + "version=3.04\n" + ProgramFolder().string() +
                                 "\n" + std::to_string(::getpid()) + "\n" + WorkFolder().string() +
                                 "\n";
    EXPECT_EQ(ReadAll(WorkFolder() / "started.txt"), expected);
}

TEST_F(SelfUpdateTest, AnUnreadableDescriptionNeitherOffersNorDeletes) {
    // The description comes back empty. Unlike the nothing-newer case, the existing updater is
    // left alone.
    ASSERT_TRUE(m_standin.SetFault("/tools/zentavo/update.xml", "empty"));
    WriteAll(Updater(), kFakeUpdater);
    Start();
    ASSERT_TRUE(CheckDone());
    EXPECT_TRUE(m_asked.empty());
    EXPECT_TRUE(fs::exists(Updater()));
}

TEST_F(SelfUpdateTest, AProgramFolderTheUserCannotWriteIsNotOfferedUpdates) {
    // Permissions do not stop root, so the read-only folder would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes every folder";
    PublishVersion("3.05");
    fs::permissions(ProgramFolder(), fs::perms::owner_read | fs::perms::owner_exec);
    Start();
    ASSERT_TRUE(CheckDone());
    // Write access is given back so TempDir can remove the folder.
    fs::permissions(ProgramFolder(), fs::perms::owner_all);
    EXPECT_TRUE(m_asked.empty());
    EXPECT_FALSE(fs::exists(Updater()));
}

// A package's install lives in the system's program folders: never the player's to update,
// whoever runs it (root included, who could write there).
TEST(ProgramFolderWritableTest, SystemProgramFoldersAreNeverThePlayers) {
    TempDir own;
    fs::create_directories(own / "bin");
    EXPECT_TRUE(ui::ProgramFolderWritable(own / "bin"));
    // An empty path and a folder that does not exist are both refused.
    EXPECT_FALSE(ui::ProgramFolderWritable(""));
    EXPECT_FALSE(ui::ProgramFolderWritable(own / "missing"));
    for (const char* system : {"/usr/bin", "/usr/local/bin", "/usr/games", "/bin", "/sbin"}) {
        // Only system folders present on this machine are checked.
        if (fs::is_directory(system))
            EXPECT_FALSE(ui::ProgramFolderWritable(system)) << system;
    }
    // A name that merely begins like a system folder is not one.
    fs::create_directories(own / "usr" / "bin");
    EXPECT_TRUE(ui::ProgramFolderWritable(own / "usr" / "bin"));
    // A link into a system folder is judged by where it leads.
    fs::create_symlink("/usr/bin", own / "to-usr-bin");
    EXPECT_FALSE(ui::ProgramFolderWritable(own / "to-usr-bin"));
}

TEST_F(SelfUpdateTest, ThePackagesInstallUnderUsrIsNotOfferedUpdates) {
    PublishVersion("3.05");
    // /usr/bin as the program folder: no question is asked and no updater is written, even in the
    // writable work folder.
    MakeWindow({.webEngine = false, .trayAvailable = false, .programFolder = "/usr/bin"});
    ASSERT_TRUE(CheckDone());
    EXPECT_TRUE(m_asked.empty());
    EXPECT_FALSE(fs::exists(Updater()));
    EXPECT_TRUE(m_exitCodes.empty());
}

} // namespace
} // namespace zentavo::test
