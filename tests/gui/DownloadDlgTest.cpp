#include "BackupDlgFixture.h"
#include "ContextMenu.h"

#include <QMenu>
#include <QTimer>

#include <algorithm>

#include "backup/BackupArchive.h"
#include "backup/RestoreUndo.h"
#include "backup/UserDataScan.h"
#include "ui/DownloadDlg.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// Refresh, delete and download, in that order; all three are disabled together while the dialog is
// busy.
const char* const kButtons[] = {"1044", "1045", "1006"};
const char* const kLoaded = "配置文件数据加载完成。";

// The cloud folder holds two backups the upload made, beside entries that are not backups.
class DownloadDlgTest : public BackupDlgFixture {
protected:
    void SetUp() override {
        BackupDlgFixture::SetUp();
        if (HasFatalFailure())
            return;
        // 256 KiB of seeded random bytes, so downloading this backup lasts long enough to report
        // progress.
        WriteRandom(Region() / "梦江南_叶小叶.dat", 256 << 10);
        fs::create_directories(Cloud());
        // Only these two characters get cloud backups, so the list must show exactly two rows.
        for (const UserDataItem& item : ScanUserData(UserData())) {
            if (item.role != "叶小叶" && item.role != "长歌行")
                continue;
            EXPECT_TRUE(PackBackup(item, SettingsFilesOf(item), Cloud() / BackupRemoteName(item)));
        }
        // Decoys the listing must skip: other extensions, names with the wrong number of
        // underscore parts, and an upper-case extension.
        for (const char* other :
             {"Interface.zip", "Interface.xml", "a_b.zip", "Z1_S_R_2.zip", "Z1_S_R.ZIP"})
            WriteAll(Cloud() / other, "not a backup");
        // A folder with a backup-like name, which must not be listed either.
        fs::create_directories(Cloud() / "x_y_z.zip");
        // Kept so a later restore can be compared with what it wrote back.
        m_original = ReadAll(Region() / "梦江南_叶小叶.dat");
    }

    ui::CDownloadDlg& Open(bool waitLoaded = true) {
        ui::CMainDlg& window = LoggedInWindow();
        // Parented to the window and stored in m_dialog, which the fixture's TearDown deletes.
        auto* dialog = new ui::CDownloadDlg(*m_bridge, *m_context, *m_account, &window);
        m_dialog = dialog;
        dialog->show();
        // Tests that inspect the busy start pass false and do their own waiting.
        if (waitLoaded) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->IsBusy(); }, 30000));
        }
        return *dialog;
    }
    fs::path Region() const { return UserData() / "player01" / "电信一区"; }

    std::string m_original;
};

TEST_F(DownloadDlgTest, ListsTheBackupsOfTheCloudFolder) {
    ui::CDownloadDlg& dialog = Open(false);
    // The first text, until the loader's first report reaches the dialog.
    EXPECT_EQ(Status(), "请选择需要下载的配置，然后点击下载。");
    // 313 by 183 dialog units; ExpectLayout converts them through the font's average character
    // width and its height.
    ExpectLayout("配置下载", 313, 183);
    EXPECT_EQ(dialog.objectName(), "236");
    // The list loads on a worker: the dialog is busy at once and asks before it closes.
    ExpectClosingAsksAndNoKeepsIt();
    EXPECT_TRUE(ButtonsDisabled({kButtons[0], kButtons[1], kButtons[2]}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), kLoaded);
    EXPECT_TRUE(ButtonsEnabled({kButtons[0], kButtons[1], kButtons[2]}));
    const struct {
        const char* id;
        const char* text;
    } buttons[] = {{"1044", "刷新"}, {"1045", "删除"}, {"1006", "下载"}};
    for (const auto& button : buttons)
        EXPECT_EQ(Control<QAbstractButton>(button.id)->text().toStdString(), button.text);
    EXPECT_TRUE(Control<QPushButton>("1006")->isDefault());
    ExpectColumns({{"大区", 100, Qt::AlignLeft},
                   {"服务器", 80, Qt::AlignHCenter},
                   {"角色名", 120, Qt::AlignHCenter},
                   {"时间", 120, Qt::AlignHCenter}});

    // The last column stretches, so it may be wider than 120 pixels, and every time value must fit
    // in it without being cut.
    EXPECT_TRUE(List()->header()->stretchLastSection());
    for (int row = 0; row < List()->topLevelItemCount(); ++row) {
        const QString time = List()->topLevelItem(row)->text(3);
        EXPECT_LE(List()->fontMetrics().horizontalAdvance(time), List()->columnWidth(3))
            << "the time is cut";
    }
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(dialog.Backups().size(), 2u);
    // The load order is not fixed, so rows are sorted before their texts are compared.
    std::sort(rows.begin(), rows.end());
    // A region that holds a slash is stored with '~' in the remote name: 双线区~华东 in the file name
    // shows as 双线区/华东.
    EXPECT_EQ((std::vector<std::string>{rows[0][0], rows[0][1], rows[0][2]}),
              (std::vector<std::string>{"双线区/华东", "破阵子", "长歌行"}));
    EXPECT_EQ((std::vector<std::string>{rows[1][0], rows[1][1], rows[1][2]}),
              (std::vector<std::string>{"电信一区", "梦江南", "叶小叶"}));
    // The unsorted rows must match Backups() index by index, so the list and the dialog's model
    // keep the same order.
    for (std::size_t i = 0; i < dialog.Backups().size(); ++i) {
        EXPECT_EQ(Rows()[i][2], dialog.Backups()[i].role);
        EXPECT_EQ(Rows()[i][3], dialog.Backups()[i].time);
        EXPECT_FALSE(Rows()[i][3].empty());
    }

    // "刷新" loads again.
    fs::remove(Cloud() / "双线区~华东_破阵子_长歌行.zip");
    Click("1044");
    // Busy right after the click: the reload starts at once.
    EXPECT_TRUE(dialog.IsBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), kLoaded);
    EXPECT_EQ(Rows().size(), 1u);
}

// The listing stalls: the dialog is busy from the start; "是" closes it and ends the listing's
// request, although the listing reports no progress of its own.
TEST_F(DownloadDlgTest, YesStopsAStalledListing) {
    // "stall" on the metadata path keeps the listing request open without an answer.
    ASSERT_TRUE(m_standin.SetFault("/1/metadata", "stall"));
    Open(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "开始加载配置文件数据..."; }, 15000))
        << Status();
    // A short pause so the request is under way on the worker before closing is tried.
    QTest::qWait(300);
    ExpectClosingAsksAndNoKeepsIt();
    ExpectYesStopsAndCloses();
    // Nothing was listed before the stop.
    EXPECT_TRUE(Rows().empty());
}

TEST_F(DownloadDlgTest, AFailedLoadLeavesOnlyClosing) {
    // "500" fails the listing. Afterwards every button stays disabled, and close succeeds without
    // a question because the dialog is no longer busy.
    ASSERT_TRUE(m_standin.SetFault("/1/metadata", "500"));
    ui::CDownloadDlg& dialog = Open();
    EXPECT_EQ(Status(), "配置文件数据加载失败！");
    EXPECT_TRUE(ButtonsDisabled({kButtons[0], kButtons[1], kButtons[2]}));
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(dialog.close());
}

TEST_F(DownloadDlgTest, RestoresTheSelectedBackupIntoTheUserDataFolder) {
    // Both files are removed first, so the restore must recreate the settings file and its .addon.
    fs::remove(Region() / "梦江南_叶小叶.dat");
    fs::remove(Region() / "梦江南_叶小叶.dat.addon");
    ui::CDownloadDlg& dialog = Open();
    ASSERT_EQ(Status(), kLoaded);
    Click("1006"); // nothing selected
    EXPECT_FALSE(dialog.IsBusy());

    // "slow" on both download paths stretches the 256 KiB transfer so the bar can be seen between
    // 0 and 100.
    ASSERT_TRUE(m_standin.SetFault("/1/fileops/download_file", "slow"));
    ASSERT_TRUE(m_standin.SetFault("/_dl", "slow"));
    ASSERT_TRUE(Select(2, "叶小叶"));
    Click("1006");
    ExpectClosingAsksAndNoKeepsIt();
    EXPECT_TRUE(ButtonsDisabled({kButtons[0], kButtons[1], kButtons[2]}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const int at = Control<QProgressBar>("1046")->value();
            return at > 0 && at < 100;
        },
        30000))
        << "the bar did not move on the way";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 60000));
    EXPECT_EQ(Status(), "配置文件安装成功。");
    EXPECT_EQ(Control<QProgressBar>("1046")->value(), 100);
    EXPECT_TRUE(ButtonsEnabled({kButtons[0], kButtons[1], kButtons[2]}));
    EXPECT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), m_original);
    EXPECT_TRUE(fs::exists(Region() / "梦江南_叶小叶.dat.addon"));
    EXPECT_TRUE(fs::exists(Region() / "梦江南_唐门小师妹.dat.addon"));
    // No question was asked: a download needs no confirmation, and the answer to the close
    // question kept the dialog open.
    EXPECT_TRUE(m_asked.empty());
}

// "撤销上次还原" in the list's context menu puts back what the last restore of the selected
// character replaced and removes what it made; a second undo finds nothing left to undo.
TEST_F(DownloadDlgTest, TheListMenuUndoesTheLastRestoreOfTheSelectedCharacter) {
    const std::string mine = "the player's own settings since the backup";
    // Settings that differ from the backup, so an undo can be told apart from a restore.
    WriteAll(Region() / "梦江南_叶小叶.dat", mine);
    fs::remove(Region() / "梦江南_叶小叶.dat.addon");
    ui::CDownloadDlg& dialog = Open();
    ASSERT_EQ(Status(), kLoaded);
    // Finds a row by character name, since the row order is not fixed.
    const auto row = [&](const char* role) {
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            if (List()->topLevelItem(i)->text(2).toStdString() == role)
                return List()->topLevelItem(i);
        }
        return static_cast<QTreeWidgetItem*>(nullptr);
    };
    ASSERT_NE(row("叶小叶"), nullptr);

    // Nothing was restored yet.
    MenuSeen seen = ChooseFromContextMenu(List(), row("叶小叶"), "撤销上次还原");
    // The menu offers exactly the undo entry and the history entry, in that order.
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"撤销上次还原", "历史版本"}));
    ASSERT_TRUE(seen.chosenEnabled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    // Even an empty undo runs as a command, so the test waits for it to end before reading the
    // status.
    EXPECT_EQ(Status(), kNothingToUndoText);
    EXPECT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), mine);

    ASSERT_TRUE(Select(2, "叶小叶"));
    Click("1006");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 60000));
    ASSERT_EQ(Status(), "配置文件安装成功。");
    ASSERT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), m_original);
    ASSERT_TRUE(fs::exists(Region() / "梦江南_叶小叶.dat.addon"));

    // Another character's row has no restore to undo; the menu picks the row it opens over.
    ASSERT_NE(row("长歌行"), nullptr);
    ChooseFromContextMenu(List(), row("长歌行"), "撤销上次还原");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), kNothingToUndoText);
    // The other character's undo left this character's restored file as it was.
    EXPECT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), m_original);

    seen = ChooseFromContextMenu(List(), row("叶小叶"), "撤销上次还原");
    ASSERT_TRUE(seen.chosenEnabled);
    // The buttons are disabled while the undo runs.
    EXPECT_TRUE(ButtonsDisabled({kButtons[0], kButtons[1], kButtons[2]}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), kUndoDoneText);
    // The undo brings back the player's own text and removes the .addon, which did not exist
    // before the restore made it.
    EXPECT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), mine);
    EXPECT_FALSE(fs::exists(Region() / "梦江南_叶小叶.dat.addon"));
    EXPECT_TRUE(ButtonsEnabled({kButtons[0], kButtons[1], kButtons[2]}));

    // A second undo right after the first finds nothing left to undo.
    ChooseFromContextMenu(List(), row("叶小叶"), "撤销上次还原");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), kNothingToUndoText);
    EXPECT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), mine);
    EXPECT_TRUE(m_asked.empty());
}

// "是" stops a stalled restore before anything is written: the dialog closes, the command
// ends with its connection, the character's settings and the staging folder are as before
// and no restore is left to settle.
TEST_F(DownloadDlgTest, YesStopsAStalledRestoreAndChangesNothing) {
    ui::CDownloadDlg& dialog = Open();
    ASSERT_EQ(Status(), kLoaded);
    // Snapshots of the staging folder and the INI file taken before the download, so the test can
    // show the stopped restore left both unchanged.
    const std::vector<std::string> staged = StagedFiles();
    const std::string ini = ReadAll(IniFile());
    // "stall" on both download paths means the transfer never receives data.
    ASSERT_TRUE(m_standin.SetFault("/1/fileops/download_file", "stall"));
    ASSERT_TRUE(m_standin.SetFault("/_dl", "stall"));
    ASSERT_TRUE(Select(2, "叶小叶"));
    Click("1006");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "开始下载配置文件..."; }, 15000))
        << Status();
    // With no progress to report, the bar must switch to the moving busy mark.
    EXPECT_TRUE(WaitForBusyBar("1046")) << "no sign of activity while the download stalls";
    ExpectClosingAsksAndNoKeepsIt();
    ExpectYesStopsAndCloses();
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), m_original);
    EXPECT_EQ(StagedFiles(), staged);
    // The marker is a sibling path (the user-data folder's name with .zentavo-restore appended),
    // not a file inside it.
    EXPECT_FALSE(fs::exists(UserData().string() + ".zentavo-restore"));
    EXPECT_EQ(ReadAll(IniFile()), ini);
}

TEST_F(DownloadDlgTest, DeletesTheSelectedBackupOnlyAfterYes) {
    ui::CDownloadDlg& dialog = Open();
    ASSERT_TRUE(Select(2, "长歌行"));
    // m_answer is what the fixture's message-box replacement returns; No must leave the backup in
    // place and the dialog idle.
    m_answer = QMessageBox::No;
    Click("1045");
    EXPECT_EQ(m_asked, std::vector<std::string>{"删除确认|你确定要删除选中的用户数据吗？"});
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_TRUE(fs::exists(Cloud() / "双线区~华东_破阵子_长歌行.zip"));

    m_answer = QMessageBox::Yes;
    // Yes starts the deletion as a busy command, which then asks before closing like any other.
    Click("1045");
    ExpectClosingAsksAndNoKeepsIt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), "删除配置文件成功。");
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][2], "叶小叶");
    ASSERT_EQ(dialog.Backups().size(), 1u);
    EXPECT_EQ(dialog.Backups()[0].role, "叶小叶");
    EXPECT_FALSE(fs::exists(Cloud() / "双线区~华东_破阵子_长歌行.zip"));
    EXPECT_TRUE(fs::exists(Cloud() / "电信一区_梦江南_叶小叶.zip"));
}

TEST_F(DownloadDlgTest, QuittingDuringADownloadEndsTheDialogCleanly) {
    ui::CMainDlg& window = LoggedInWindow();
    bool wasBusy = false;
    // A zero-delay timer runs once OnCommand below has opened the modal download dialog and
    // entered its loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ui::CDownloadDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        m_dialog = dialog;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->IsBusy(); }, 30000));
        EXPECT_TRUE(m_standin.SetFault("/1/fileops/download_file", "stall"));
        EXPECT_TRUE(m_standin.SetFault("/_dl", "stall"));
        EXPECT_TRUE(Select(2, "叶小叶"));
        Click("1006");
        wasBusy = dialog->IsBusy();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == "开始下载配置文件..."; }, 15000));
        // Cleared before quitting so TearDown does not touch the dialog that the quit ends.
        m_dialog = nullptr;
        window.ExitApp(0);
    });
    window.OnCommand(32800); // returns once the dialog has ended
    EXPECT_TRUE(wasBusy);
    EXPECT_TRUE(window.HasExited());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(m_asked.empty()) << "quitting stops the busy dialog without asking";
}

// "历史版本" in the list's context menu: the selected backup's kept versions, newest first,
// and the chosen one restored as "下载" restores. The history folder is no row of the list.
TEST_F(DownloadDlgTest, ContextMenuListsTheHistoryAndRestoresAVersion) {
    // Finds the 叶小叶 scan item so its versions can be packed into the history folder.
    const auto items = ScanUserData(UserData());
    const auto item = std::find_if(items.begin(), items.end(),
                                   [](const UserDataItem& i) { return i.role == "叶小叶"; });
    ASSERT_NE(item, items.end());
    const fs::path history = Cloud() / "history/电信一区_梦江南_叶小叶";
    const std::pair<const char*, const char*> kept[] = {{"20261201-120000.zip", "first kept"},
                                                        {"20261202-083000.zip", "second kept"}};
    // Each kept version packs different settings text, so the restored file shows which version
    // was chosen.
    for (const auto& [name, settings] : kept) {
        WriteAll(Region() / "梦江南_叶小叶.dat", settings);
        ASSERT_TRUE(PackBackup(*item, SettingsFilesOf(*item), history / name));
    }
    // The live file gets its first content back, so only the history holds the other texts.
    WriteAll(Region() / "梦江南_叶小叶.dat", m_original);

    ui::CDownloadDlg& dialog = Open();
    ASSERT_EQ(Status(), kLoaded);
    // The history subfolder of the cloud folder adds no row.
    ASSERT_EQ(Rows().size(), 2u);
    const auto row = [&](const char* role) {
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            if (List()->topLevelItem(i)->text(2).toStdString() == role)
                return List()->topLevelItem(i);
        }
        return static_cast<QTreeWidgetItem*>(nullptr);
    };
    // A backup without a history says so and opens nothing.
    const MenuSeen seen = ChooseFromContextMenu(List(), row("长歌行"), "历史版本");
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"撤销上次还原", "历史版本"}));
    ASSERT_TRUE(seen.chosenEnabled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), "这个配置没有历史版本。");
    // No chooser dialog named "history" is made for a backup without versions.
    EXPECT_EQ(m_dialog->findChild<QDialog*>("history"), nullptr);

    ASSERT_TRUE(ChooseFromContextMenu(List(), row("叶小叶"), "历史版本").chosenEnabled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), "历史版本加载完成。");
    auto* chooser = m_dialog->findChild<QDialog*>("history");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowTitle(), "历史版本");
    EXPECT_TRUE(chooser->isVisible());
    auto* versions = chooser->findChild<QTreeWidget*>("versions");
    ASSERT_NE(versions, nullptr);
    ASSERT_EQ(versions->topLevelItemCount(), 2);
    // The size column shows the file size in bytes followed by 字节.
    const auto size = [&](const char* name) {
        return std::to_string(fs::file_size(history / name)) + " 字节";
    };
    // Newest first: the file with the later stamp is row 0.
    EXPECT_EQ(versions->topLevelItem(0)->text(0).toStdString(), "2026-12-02 08:30:00");
    EXPECT_EQ(versions->topLevelItem(0)->text(1).toStdString(), size("20261202-083000.zip"));
    EXPECT_EQ(versions->topLevelItem(1)->text(0).toStdString(), "2026-12-01 12:00:00");
    EXPECT_EQ(versions->topLevelItem(1)->text(1).toStdString(), size("20261201-120000.zip"));

    // Row 1 is the older version, whose settings read "first kept".
    versions->setCurrentItem(versions->topLevelItem(1));
    QTest::mouseClick(chooser->findChild<QPushButton*>("restore"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 60000));
    EXPECT_EQ(Status(), "配置文件安装成功。");
    EXPECT_EQ(ReadAll(Region() / "梦江南_叶小叶.dat"), "first kept");
    EXPECT_TRUE(ButtonsEnabled({kButtons[0], kButtons[1], kButtons[2]}));
    // Restoring from history leaves the list's two rows in place.
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_TRUE(m_asked.empty());
}

} // namespace
} // namespace zentavo::test
