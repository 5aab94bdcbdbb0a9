/*
 * Tests the upload dialog over a logged-in main window: listing the characters scanned from the
 * user-data folder, uploading a selected one while m_standin stalls or fails the upload endpoint,
 * deleting a character's local files after a confirmation, and quitting or closing mid-upload.
 * Open builds the dialog on the fixture's bridge, context and account and stores it in m_dialog,
 * which the fixture's helpers (Rows, Select, Click, Status) act on. Each test that needs a stalled
 * or failing upload sets the fault before it clicks the upload button.
 */
#include "BackupDlgFixture.h"

#include <algorithm>

#include <QTimer>

#include "backup/UserDataScan.h"
#include "ui/UploadDlg.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// The refresh, delete and upload button ids, which the busy tests check together as all disabled
// or all enabled.
const char* const kButtons[] = {"1044", "1045", "1005"};

class UploadDlgTest : public BackupDlgFixture {
protected:
    // The dialog is created with new and has the window as its Qt parent. m_account only exists
    // once MakeWindow has run, so LoggedInWindow comes first.
    ui::CUploadDlg& Open() {
        ui::CMainDlg& window = LoggedInWindow();
        auto* dialog = new ui::CUploadDlg(*m_bridge, *m_context, *m_account, &window);
        m_dialog = dialog;
        dialog->show();
        return *dialog;
    }
    // player01's region folder, where the upload and delete tests write and check the 梦江南_叶小叶
    // files.
    fs::path Region() const { return UserData() / "player01" / "电信一区"; }
};

TEST_F(UploadDlgTest, ListsEveryCharacterOfTheUserDataFolder) {
    ui::CUploadDlg& dialog = Open();
    ExpectLayout("配置上传", 343, 183);
    EXPECT_EQ(dialog.objectName(), "235");
    EXPECT_EQ(Status(), "请选择需要上传的配置，然后点击上传。");
    ExpectColumns({{"账号", 120, Qt::AlignLeft},
                   {"大区", 80, Qt::AlignHCenter},
                   {"服务器", 80, Qt::AlignHCenter},
                   {"角色名", 120, Qt::AlignHCenter},
                   {"状态", 70, Qt::AlignHCenter}});
    const struct {
        const char* id;
        const char* text;
    } buttons[] = {{"1044", "刷新"}, {"1045", "删除"}, {"1005", "上传"}};
    for (const auto& button : buttons)
        EXPECT_EQ(Control<QAbstractButton>(button.id)->text().toStdString(), button.text);
    EXPECT_TRUE(Control<QPushButton>("1005")->isDefault());
    EXPECT_TRUE(Control<QProgressBar>("1042") != nullptr);

    // Row n shows item n; the file directly in the account folder is not a character's, the
    // nested region is shown with "/".
    std::vector<std::vector<std::string>> expected;
    // The expected rows come from the same scan, so the check pins the row order to the scan's
    // order. Only the nested region's backslash differs from what the table shows.
    for (const UserDataItem& item : ScanUserData(UserData()))
        expected.push_back({item.account,
                            item.region == "双线区\\华东" ? "双线区/华东" : item.region,
                            item.server, item.role, ""});
    EXPECT_EQ(Rows(), expected);
    ASSERT_EQ(dialog.Items().size(), expected.size());
    // A sorted copy pins the exact set of four characters, whatever order the scan gives.
    std::vector<std::vector<std::string>> sorted = Rows();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::vector<std::string>>{
                          {"player01", "电信一区", "梦江南", "叶小叶", ""},
                          {"player01", "电信一区", "梦江南", "唐门小师妹", ""},
                          {"player02", "双线区/华东", "破阵子", "长歌行", ""},
                          {"player02", "电信五区", "天鹅坪", "R_2", ""}}));

    // "刷新" scans again.
    WriteAll(UserData() / "player03" / "电信八区" / "长安城_新角色.dat.addon", "x");
    // One new file under player03 adds exactly one row after the refresh, and its role column
    // reads 新角色.
    Click("1044");
    EXPECT_EQ(Rows().size(), expected.size() + 1);
    EXPECT_TRUE(Select(3, "新角色"));
}

// While the service keeps the upload waiting, the bar shows a busy mark and closing asks
// first; "否" lets the upload go on to its end.
TEST_F(UploadDlgTest, UploadsTheSelectedCharacterAndAsksBeforeClosingMeanwhile) {
    // 3 << 20 is 3,145,728 bytes of random data for the character that gets uploaded.
    WriteRandom(Region() / "梦江南_叶小叶.dat", 3 << 20);
    ui::CUploadDlg& dialog = Open();
    // Nothing selected: nothing happens.
    Click("1005");
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(Status(), "请选择需要上传的配置，然后点击上传。");

    // The stall keeps the upload request waiting until ClearFaults. That is the window in which
    // the busy bar and the close question can be observed.
    ASSERT_TRUE(m_standin.SetFault("/cdlnode/1/fileops/upload_file", "stall"));
    ASSERT_TRUE(Select(3, "叶小叶"));
    Click("1005");
    ASSERT_TRUE(dialog.IsBusy());
    // All three buttons are disabled as soon as the upload starts, before any status text arrives.
    EXPECT_TRUE(ButtonsDisabled({kButtons[0], kButtons[1], kButtons[2]}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == "正在上传用户数据文件..."; }, 15000))
        << Status();
    // The bar must show activity although no progress is reported while the request stalls.
    EXPECT_TRUE(WaitForBusyBar("1042")) << "no sign of activity while the upload stalls";
    ExpectClosingAsksAndNoKeepsIt();
    ASSERT_TRUE(m_standin.ClearFaults());

    // The 30 s limit covers the whole upload once the fault is lifted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), "配置文件上传成功。");
    // After success the bar is left at 100 on a 0 to 100 range.
    EXPECT_EQ(Control<QProgressBar>("1042")->maximum(), 100);
    EXPECT_EQ(Control<QProgressBar>("1042")->value(), 100);
    EXPECT_TRUE(ButtonsEnabled({kButtons[0], kButtons[1], kButtons[2]}));
    for (const auto& row : Rows())
        EXPECT_EQ(row[4], row[3] == "叶小叶" ? "已上传" : "") << row[3];
    // The stored archive name joins region, server and role with underscores.
    EXPECT_TRUE(fs::exists(Cloud() / "电信一区_梦江南_叶小叶.zip"));
    // No temporary archive stays behind in the staging folder.
    for (const auto& entry : fs::directory_iterator(m_context->GetWorkFolder()))
        EXPECT_NE(entry.path().extension(), ".zip") << entry.path();

    // Idle again: the close box ends it without a question.
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
    // Closing an idle dialog records no question in m_asked.
    EXPECT_TRUE(m_asked.empty());
}

// "是" stops the stalled upload at once: the dialog closes, the command ends with its
// connection, its temporary archive is gone and the service stores nothing.
TEST_F(UploadDlgTest, YesStopsAStalledUploadAndLeavesNothingBehind) {
    WriteRandom(Region() / "梦江南_叶小叶.dat", 3 << 20);
    ui::CUploadDlg& dialog = Open();
    // Snapshots of the ini file and the staged files are taken before the upload, so the test can
    // show that stopping it changed neither.
    const std::string ini = ReadAll(IniFile());
    const std::vector<std::string> staged = StagedFiles();
    ASSERT_TRUE(m_standin.SetFault("/cdlnode/1/fileops/upload_file", "stall"));
    ASSERT_TRUE(Select(3, "叶小叶"));
    Click("1005");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == "正在上传用户数据文件..."; }, 15000))
        << Status();
    // Lets the upload sit in the stall for a moment before Yes stops it.
    QTest::qWait(300);
    ExpectYesStopsAndCloses();
    EXPECT_FALSE(dialog.IsBusy());
    EXPECT_EQ(StagedFiles(), staged);
    EXPECT_FALSE(fs::exists(Cloud() / "电信一区_梦江南_叶小叶.zip"));
    EXPECT_EQ(ReadAll(IniFile()), ini);
}

TEST_F(UploadDlgTest, AFailedUploadSaysSoAndMarksNothing) {
    ui::CUploadDlg& dialog = Open();
    // The "500" fault makes the endpoint fail rather than stall, so the upload ends by itself with
    // the failure text.
    ASSERT_TRUE(m_standin.SetFault("/cdlnode/1/fileops/upload_file", "500"));
    ASSERT_TRUE(Select(3, "长歌行"));
    Click("1005");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.IsBusy(); }, 30000));
    EXPECT_EQ(Status(), "配置文件上传失败！");
    for (const auto& row : Rows())
        EXPECT_EQ(row[4], "");
    EXPECT_TRUE(ButtonsEnabled({kButtons[0], kButtons[1], kButtons[2]}));
}

TEST_F(UploadDlgTest, DeletesLocalSettingsOnlyAfterYes) {
    ui::CUploadDlg& dialog = Open();
    const std::size_t before = dialog.Items().size();
    // With no selection, delete asks nothing and removes nothing.
    Click("1045"); // nothing selected
    EXPECT_TRUE(m_asked.empty());

    ASSERT_TRUE(Select(3, "叶小叶"));
    // m_answer is what the fixture's box answerer returns to the dialog's confirmation.
    m_answer = QMessageBox::No;
    Click("1045");
    // Recorded questions have the form caption|text.
    EXPECT_EQ(m_asked, std::vector<std::string>{"删除确认|你确定要删除选中的用户数据吗？"});
    EXPECT_TRUE(fs::exists(Region() / "梦江南_叶小叶.dat.addon"));
    EXPECT_EQ(dialog.Items().size(), before);

    m_answer = QMessageBox::Yes;
    Click("1045");
    EXPECT_EQ(m_asked.size(), 2u);
    EXPECT_EQ(Status(), "在[梦江南]的角色[叶小叶]的用户数据已被清空。");
    // Yes removes both the .dat.addon and the .dat file of the selected character. The sibling
    // character's file in the same folder stays.
    EXPECT_FALSE(fs::exists(Region() / "梦江南_叶小叶.dat.addon"));
    EXPECT_FALSE(fs::exists(Region() / "梦江南_叶小叶.dat"));
    EXPECT_TRUE(fs::exists(Region() / "梦江南_唐门小师妹.dat.addon"));
    ASSERT_EQ(dialog.Items().size(), before - 1);
    // The rows after it moved up: row n still shows item n.
    for (std::size_t i = 0; i < dialog.Items().size(); ++i)
        EXPECT_EQ(Rows()[i][3], dialog.Items()[i].role);
    // No row is left for the deleted character.
    EXPECT_FALSE(Select(3, "叶小叶"));
}

TEST_F(UploadDlgTest, QuittingDuringAnUploadEndsTheDialogCleanly) {
    WriteRandom(Region() / "梦江南_叶小叶.dat", 3 << 20);
    ui::CMainDlg& window = LoggedInWindow();
    ASSERT_TRUE(m_standin.SetFault("/cdlnode/1/fileops/upload_file", "stall"));
    bool wasBusy = false;
    // OnCommand below runs the dialog modally and returns only when it ends. So the test's steps
    // run from a zero-delay timer that fires inside that modal loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ui::CUploadDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        m_dialog = dialog;
        ASSERT_TRUE(Select(3, "叶小叶"));
        Click("1005");
        wasBusy = dialog->IsBusy();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == "正在上传用户数据文件..."; }, 15000));
        // m_dialog is cleared before ExitApp ends the dialog, so the fixture no longer points at
        // it.
        m_dialog = nullptr;
        window.ExitApp(0);
    });
    window.OnCommand(1005); // returns once the dialog has ended
    EXPECT_TRUE(wasBusy);
    EXPECT_TRUE(window.HasExited());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // No confirmation may be recorded: quitting stops the busy dialog without asking.
    EXPECT_TRUE(m_asked.empty()) << "quitting stops the busy dialog without asking";
}

// The window's buttons and File menu items open the dialogs, modal over it (without a game
// folder they open the settings instead: SettingDlgTest).
TEST_F(UploadDlgTest, TheWindowsCommandsOpenTheBackupDialogs) {
    ui::CMainDlg& window = LoggedInWindow();
    // Each case opens a dialog either through a window button or through a File menu action. The
    // window's ids 1005 and 1006 are its own, apart from the dialog's.
    const struct {
        std::function<void()> act;
        const char* dialog;
    } cases[] = {
        {[&] { QTest::mouseClick(Button("1005"), Qt::LeftButton); }, "235"},
        {[&] { window.Action(32799)->trigger(); }, "235"},
        {[&] { QTest::mouseClick(Button("1006"), Qt::LeftButton); }, "236"},
        {[&] { window.Action(32800)->trigger(); }, "236"},
    };
    // The timer fires inside act's modal loop. It records the dialog's name, checks that the
    // window is its parent, and waits out a backup dialog's busy work before closing it. If no
    // modal dialog is open, the name stays empty and the comparison fails.
    auto opened = [&](const std::function<void()>& act) {
        std::string name;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            name = dialog->objectName().toStdString();
            EXPECT_EQ(dialog->parentWidget(), &window);
            if (auto* backup = qobject_cast<ui::CBackupDlgBase*>(dialog)) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !backup->IsBusy(); }, 30000));
            }
            dialog->close();
        });
        act();
        return name;
    };
    for (const auto& c : cases)
        EXPECT_EQ(opened(c.act), c.dialog);
}

} // namespace
} // namespace zentavo::test
