#include "WindowFixture.h"

#include <algorithm>
#include <set>

#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "CliRun.h"
#include "ContextMenu.h"
#include "backup/RestoreUndo.h"
#include "platform/Codec.h"
#include "saves/InterfaceList.h"
#include "ui/DialogUnits.h"
#include "ui/MessageBoxes.h"
#include "ui/SAddonDlg.h"
#include "ui/SAddonDownloadDlg.h"
#include "ui/SAddonUploadDlg.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// The upload page's status once its list is filled; OpenDialog and several tests wait for it.
const char* const kCatalogReady = "插件数据获取完成，选择需要上传的插件";

// The add-on save dialog over a logged-in window: the stand-in's cloud service (player) and
// a throw-away game whose formal add-on folder holds catalog add-ons, the sample's own
// PlayerNotes and a few of the test's.
class SAddonDlgTest : public WindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
        m_consumerKey = m_standin.ConsumerKey();
        m_consumerSecret = m_standin.ConsumerSecret();
        std::string output;
        ASSERT_TRUE(StandinServer::MakeGame(m_home.WinePrefix(), &output)) << output;
        m_home.Env().Set("ZENTAVO_WINE", (m_home.WinePrefix() / "fake-wine").string());
        // Written as GBK bytes; the rows below read 甲 and 乙 back from this file.
        WriteAll(Addons() / "Foo/info.ini",
                 *platform::Utf8ToGbk("[Foo]\r\nname=甲\r\ndesc=乙\r\n"));
        WriteAll(Addons() / "Foo/main.lua", "print('foo')");
        // Named like a catalog add-on but for the case: the game takes it for TargetBar, so
        // it is no single add-on of the player's.
        WriteAll(Addons() / "targetbar/info.ini", "[targetbar]\r\nname=TB\r\n");
        WriteAll(Addons() / "NoInfo/main.lua", "-- no info.ini: not an add-on");
        // Every box in these tests must offer Yes and No. The answerer records caption and text
        // joined by "|" and returns m_answer, which is No unless a test sets it.
        m_previousAnswerer = ui::SetMessageBoxAnswererForTesting(
            [this](QWidget*, QMessageBox::Icon, const QString& text, const QString& caption,
                   QMessageBox::StandardButtons buttons) {
                m_asked.push_back(caption.toStdString() + "|" + text.toStdString());
                EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
                return m_answer;
            });
    }
    // The dialog is destroyed before the window it is parented to, and the previous answerer is
    // restored only after the fixture's own teardown.
    void TearDown() override {
        m_dialog.reset();
        WindowFixture::TearDown();
        ui::SetMessageBoxAnswererForTesting(m_previousAnswerer);
    }
    fs::path Addons() const { return MadeGameFolder(m_home.WinePrefix()) / "Interface"; }
    fs::path Cloud() const { return m_standin.CloudFolder("player"); }

    // The dialog over the window, shown without a modal loop of its own; waits for the
    // upload page's list unless told not to.
    ui::CSAddonDlg& OpenDialog(bool waitForCatalog = true) {
        ui::CMainDlg& window = LoggedInWindow();
        EXPECT_FALSE(m_context->GetFormalGamePath().empty());
        m_dialog = std::make_unique<ui::CSAddonDlg>(*m_bridge, *m_manager, *m_account, &window);
        m_dialog->show();
        // Waits for kCatalogReady and then for the manager to go idle, so the catalog run has
        // ended before the test acts.
        if (waitForCatalog) {
            EXPECT_TRUE(ProcessUntil([&] { return Status(0) == kCatalogReady; }, 30000))
                << Status(0);
            EXPECT_TRUE(ProcessUntil([&] { return !m_manager->IsBusy(); }));
        }
        return *m_dialog;
    }

    // Tab 0 is the upload page; any other index is the download page.
    QWidget* Page(int tab) const {
        return tab == 0 ? static_cast<QWidget*>(&m_dialog->UploadPage())
                        : static_cast<QWidget*>(&m_dialog->DownloadPage());
    }
    // Looks a control up by object name on one page; a missing control records a failure, but null
    // is still returned.
    template <class T = QWidget> T* Control(int tab, const char* id) const {
        T* found = Page(tab)->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << "no control " << id << " on page " << tab;
        return found;
    }
    QTreeWidget* List(int tab) const { return Control<QTreeWidget>(tab, "1047"); }
    std::string Status(int tab) const {
        return Control<ui::CTransparentLabel>(tab, "1035")->Text().toStdString();
    }
    QAbstractButton* Refresh(int tab) const { return Control<QAbstractButton>(tab, "1044"); }
    QAbstractButton* Upload() const { return Control<QAbstractButton>(0, "1005"); }
    QAbstractButton* Download() const { return Control<QAbstractButton>(1, "1006"); }
    // Bar 1042 on the upload page, bar 1046 on the download page.
    int Bar(int tab) const {
        return Control<QProgressBar>(tab, tab == 0 ? "1042" : "1046")->value();
    }
    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void SelectTab(int index) { m_dialog->findChild<QTabWidget*>("1048")->setCurrentIndex(index); }

    std::vector<std::pair<std::string, std::string>> Rows(int tab) const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < List(tab)->topLevelItemCount(); ++i)
            rows.emplace_back(List(tab)->topLevelItem(i)->text(0).toStdString(),
                              List(tab)->topLevelItem(i)->text(1).toStdString());
        return rows;
    }
    // The add-on folder names behind the upload rows, as RowAddon gives them, rather than the
    // names shown in column 0.
    std::set<std::string> Folders() const {
        std::set<std::string> folders;
        for (int i = 0; i < List(0)->topLevelItemCount(); ++i)
            folders.insert(ui::CSAddonUploadDlg::RowAddon(List(0)->topLevelItem(i)).name);
        return folders;
    }
    // Ticks the rows whose folder is in the set and unticks every other row.
    void TickOnly(const std::set<std::string>& folders) {
        for (int i = 0; i < List(0)->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = List(0)->topLevelItem(i);
            row->setCheckState(0, folders.count(ui::CSAddonUploadDlg::RowAddon(row).name)
                                      ? Qt::Checked
                                      : Qt::Unchecked);
        }
    }
    // The saved list as the service holds it, parsed from the player's Interface.xml.
    std::vector<SavedAddon> SavedList() const {
        return ParseInterfaceXml(ReadAll(Cloud() / "Interface.xml"));
    }
    // Listings of the application folder the service has answered.
    int Listings() const {
        // Counts each occurrence of the app_folder metadata path in the request log; searching
        // again from at + 1 finds each later occurrence.
        const std::string log = m_standin.RequestLog();
        int count = 0;
        for (std::size_t at = log.find("/1/metadata/app_folder"); at != std::string::npos;
             at = log.find("/1/metadata/app_folder", at + 1))
            ++count;
        return count;
    }
    // Waits up to 30 seconds for the dialog as a whole to stop being busy.
    bool WaitIdle() {
        return ProcessUntil([&] { return !m_dialog->IsBusy(); }, 30000);
    }

    StandinServer m_standin;
    std::unique_ptr<ui::CSAddonDlg> m_dialog;
    ui::MessageBoxAnswerer m_previousAnswerer;
    std::vector<std::string> m_asked;
    QMessageBox::StandardButton m_answer = QMessageBox::No;
};

// Caption and text of the stop question, in the caption|text form the answerer records.
const char* const kQuestion = "插件保存（仅支持正式服）|正在传输，确定要停止并关闭吗？";

TEST_F(SAddonDlgTest, OpensOnTheUploadPageWithItsLayoutsTextsAndColumns) {
    OpenDialog(false);
    EXPECT_EQ(m_dialog->objectName(), "239");
    EXPECT_EQ(m_dialog->windowTitle(), "插件保存（仅支持正式服）");
    auto* tabs = m_dialog->findChild<QTabWidget*>("1048");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "插件上传");
    EXPECT_EQ(tabs->tabText(1), "插件下载");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(Page(0)->objectName(), "240");
    EXPECT_EQ(Page(1)->objectName(), "241");
    // The layout's 329 x 194 units, wider than high.
    const ui::DialogUnits du(m_dialog->font());
    // The expected size is derived from dialog units of the dialog's own font, so it follows
    // whatever font the dialog gets.
    EXPECT_EQ(m_dialog->size(), QSize(du.X(329), du.Y(194)));

    EXPECT_EQ(Status(0), "正在获取插件数据...");
    EXPECT_FALSE(Upload()->isEnabled()) << "nothing is listed before the catalog";
    EXPECT_EQ(Status(1), "点击下载，将从服务器下载你保存的单体插件，然后进行安装。");
    EXPECT_FALSE(Download()->isEnabled());
    EXPECT_EQ(Upload()->text(), "上传");
    EXPECT_EQ(Download()->text(), "下载");
    for (int tab = 0; tab < 2; ++tab) {
        SCOPED_TRACE(tab);
        EXPECT_EQ(Refresh(tab)->text(), "刷新");
        EXPECT_EQ(Control<ui::CTransparentLabel>(tab, "1035")->TextColour(), QColor(0, 136, 255));
        EXPECT_NE(Control<QWidget>(tab, "1034"), nullptr);
        ASSERT_EQ(List(tab)->columnCount(), 2);
        const struct {
            const char* heading;
            int width;
        } columns[] = {{"名称", 120}, {"描述", 300}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(List(tab)->headerItem()->text(i).toStdString(), columns[i].heading);
            EXPECT_EQ(List(tab)->columnWidth(i), columns[i].width);
            EXPECT_EQ(List(tab)->headerItem()->textAlignment(i) & Qt::AlignHorizontal_Mask,
                      Qt::AlignLeft);
        }
    }
    // Each page's button is the default one while the page shows.
    EXPECT_TRUE(Control<QPushButton>(0, "1005")->isDefault());
    SelectTab(1);
    EXPECT_TRUE(Control<QPushButton>(1, "1006")->isDefault());
    EXPECT_FALSE(Control<QPushButton>(0, "1005")->isDefault());
    EXPECT_EQ(Control<QProgressBar>(0, "1042")->maximum(), 100);
    EXPECT_EQ(Control<QProgressBar>(1, "1046")->maximum(), 100);
}

TEST_F(SAddonDlgTest, TheUploadPageListsTheTickedSingleAddonsOnceTheCatalogIsThere) {
    ui::CMainDlg& window = LoggedInWindow();
    m_dialog = std::make_unique<ui::CSAddonDlg>(*m_bridge, *m_manager, *m_account, &window);
    m_dialog->show();
    // The page takes the run's messages until the catalog is there, then gives them back.
    INotifyTarget* current = m_manager->SetNotifyWindow(nullptr);
    m_manager->SetNotifyWindow(current);
    EXPECT_NE(current, &window.NotifyTarget());
    ASSERT_TRUE(ProcessUntil([&] { return Status(0) == kCatalogReady; }, 30000)) << Status(0);
    // After kCatalogReady the window's target is current again.
    current = m_manager->SetNotifyWindow(nullptr);
    m_manager->SetNotifyWindow(current);
    EXPECT_EQ(current, &window.NotifyTarget());

    // Catalog add-ons (TargetBar among them, also as "targetbar") and folders without
    // info.ini (NoInfo, the sample's OldBossTimer) are left out; the sample game's own single
    // add-ons are listed.
    EXPECT_EQ(Folders(), (std::set<std::string>{"Foo", "PlayerNotes", "我的团队标记"}));
    for (int i = 0; i < List(0)->topLevelItemCount(); ++i)
        EXPECT_EQ(List(0)->topLevelItem(i)->checkState(0), Qt::Checked);
    const auto rows = Rows(0);
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<std::string, std::string>{"甲", "乙"}),
              rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        std::pair<std::string, std::string>{"玩家笔记", "记录副本攻略的小本子"}),
              rows.end());
    EXPECT_TRUE(Upload()->isEnabled());
    EXPECT_EQ(Listings(), 0) << "the download page loads nothing before it is shown";

    // A new add-on appears at the next refresh; an empty folder leaves nothing to upload.
    WriteAll(Addons() / "Bar/info.ini", "[Bar]\r\nname=Bar\r\n");
    Click(Refresh(0));
    EXPECT_EQ(Folders(), (std::set<std::string>{"Bar", "Foo", "PlayerNotes", "我的团队标记"}));
    // Removes every listed folder plus targetbar, leaving only catalog add-ons and folders without
    // info.ini.
    for (const char* folder : {"Bar", "Foo", "PlayerNotes", "targetbar", "我的团队标记"})
        fs::remove_all(Addons() / folder);
    Click(Refresh(0));
    EXPECT_EQ(List(0)->topLevelItemCount(), 0);
    EXPECT_FALSE(Upload()->isEnabled());
}

TEST_F(SAddonDlgTest, UploadThenTheDownloadTabLoadsOnceAndRestoresTheSavedSet) {
    OpenDialog();
    TickOnly({"Foo"});
    Click(Upload());
    // Upload and refresh are both off while the upload runs. Afterwards only refresh comes back;
    // upload stays off until a refresh lists again.
    EXPECT_FALSE(Upload()->isEnabled());
    EXPECT_FALSE(Refresh(0)->isEnabled());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(0), "插件包上传成功。");
    EXPECT_EQ(Bar(0), 100);
    EXPECT_TRUE(Refresh(0)->isEnabled());
    EXPECT_FALSE(Upload()->isEnabled()) << "until the next refresh";
    // Only Foo was ticked, so the saved list holds one entry, with the name and description from
    // Foo's info.ini.
    ASSERT_EQ(SavedList().size(), 1u);
    EXPECT_EQ(SavedList()[0].name, "甲");
    EXPECT_EQ(SavedList()[0].desc, "乙");
    EXPECT_TRUE(fs::exists(Cloud() / "Interface.zip"));

    // The first switch loads the saved list; switching back and forth does not.
    SelectTab(1);
    // The first switch starts the load at once, and refresh stays off until it ends.
    EXPECT_TRUE(m_dialog->DownloadPage().IsBusy());
    EXPECT_FALSE(Refresh(1)->isEnabled());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(1), "配置文件数据获取成功。");
    EXPECT_EQ(Rows(1), (std::vector<std::pair<std::string, std::string>>{{"甲", "乙"}}));
    EXPECT_TRUE(Download()->isEnabled());
    // One listing so far; switching away and back below must not add another.
    EXPECT_EQ(Listings(), 1);
    SelectTab(0);
    SelectTab(1);
    EXPECT_FALSE(m_dialog->DownloadPage().IsBusy());
    EXPECT_EQ(Listings(), 1);
    // "刷新" always loads.
    Click(Refresh(1));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Listings(), 2);
    EXPECT_EQ(Rows(1).size(), 1u);

    // The whole saved package comes back, no row selected.
    fs::remove_all(Addons() / "Foo");
    ASSERT_TRUE(List(1)->selectedItems().isEmpty());
    Click(Download());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(1), "插件安装完成。");
    EXPECT_EQ(Bar(1), 100);
    // Foo was deleted before the download, so main.lua coming back with the uploaded content shows
    // the restore ran.
    EXPECT_EQ(ReadAll(Addons() / "Foo/main.lua"), "print('foo')");
    EXPECT_TRUE(fs::exists(Addons() / "PlayerNotes/info.ini")) << "other add-ons stay";
    EXPECT_TRUE(Refresh(1)->isEnabled());
    EXPECT_FALSE(Download()->isEnabled()) << "until the list is loaded again";
}

// "撤销上次还原" in the download page's list menu undoes the last restore of the saved
// package: the add-on folder is back as it was, the add-on the restore made is gone.
TEST_F(SAddonDlgTest, TheDownloadListMenuUndoesTheLastRestore) {
    OpenDialog();
    TickOnly({"Foo"});
    Click(Upload());
    ASSERT_TRUE(WaitIdle());
    SelectTab(1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(Download()->isEnabled());

    // Changes main.lua after the upload and moves info.ini out of Foo, so the restore both
    // overwrites one file and creates another.
    WriteAll(Addons() / "Foo/main.lua", "print('changed since')");
    fs::rename(Addons() / "Foo/info.ini", Addons() / "info.ini.aside");
    Click(Download());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Status(1), "插件安装完成。");
    ASSERT_EQ(ReadAll(Addons() / "Foo/main.lua"), "print('foo')");
    ASSERT_TRUE(fs::exists(Addons() / "Foo/info.ini"));
    // The moved file comes back under a name the restore never touched. Undo must keep it while
    // removing the info.ini the restore created.
    fs::rename(Addons() / "info.ini.aside", Addons() / "Foo/info.ini.mine");

    // The list's menu offers exactly one entry, and it is enabled after a restore.
    MenuSeen seen = ChooseFromContextMenu(List(1), nullptr, "撤销上次还原");
    EXPECT_EQ(seen.texts, std::vector<std::string>{"撤销上次还原"});
    ASSERT_TRUE(seen.chosenEnabled);
    // Refresh is off while the undo runs.
    EXPECT_FALSE(Refresh(1)->isEnabled());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(1), kUndoDoneText);
    EXPECT_EQ(ReadAll(Addons() / "Foo/main.lua"), "print('changed since')");
    EXPECT_FALSE(fs::exists(Addons() / "Foo/info.ini")) << "the restore made it";
    EXPECT_TRUE(fs::exists(Addons() / "Foo/info.ini.mine"));
    EXPECT_TRUE(fs::exists(Addons() / "PlayerNotes/info.ini")) << "other add-ons stay";
    EXPECT_TRUE(Refresh(1)->isEnabled());

    // A second undo finds nothing to undo and leaves main.lua as the first undo left it.
    ChooseFromContextMenu(List(1), nullptr, "撤销上次还原");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(1), kNothingToUndoText);
    EXPECT_EQ(ReadAll(Addons() / "Foo/main.lua"), "print('changed since')");
}

TEST_F(SAddonDlgTest, UploadWithNoneTickedReplacesTheSavedSet) {
    OpenDialog();
    TickOnly({"Foo", "PlayerNotes"});
    Click(Upload());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Status(0), "插件包上传成功。");
    ASSERT_EQ(SavedList().size(), 2u);

    Click(Refresh(0));
    ASSERT_TRUE(Upload()->isEnabled());
    // With nothing ticked the upload still runs, replacing the saved set with an empty one.
    TickOnly({});
    Click(Upload());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(0), "插件包上传成功。");
    EXPECT_TRUE(SavedList().empty());
    // The saved Interface.xml then holds an empty list but still has its interface element.
    EXPECT_NE(ReadAll(Cloud() / "Interface.xml").find("<interface"), std::string::npos);

    SelectTab(1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(1), "配置文件数据获取成功。");
    EXPECT_EQ(List(1)->topLevelItemCount(), 0);
    EXPECT_FALSE(Download()->isEnabled());
    // An empty list that loaded still counts as loaded, unlike the next test, where nothing has
    // been saved at all.
    EXPECT_TRUE(m_dialog->DownloadPage().IsLoaded());
}

TEST_F(SAddonDlgTest, WithoutASavedListTheTabLoadsAgainAtTheNextSwitch) {
    OpenDialog();
    SelectTab(1);
    ASSERT_TRUE(WaitIdle());
    // With no saved list yet, the page keeps its loading text, lists nothing and keeps download
    // off.
    EXPECT_EQ(Status(1), "开始加载配置文件数据...");
    EXPECT_EQ(List(1)->topLevelItemCount(), 0);
    EXPECT_FALSE(Download()->isEnabled());
    EXPECT_FALSE(m_dialog->DownloadPage().IsLoaded());
    SelectTab(0);
    SelectTab(1);
    ASSERT_TRUE(WaitIdle());
    // The page is not loaded, so the second switch lists again: two listings in all.
    EXPECT_EQ(Listings(), 2);

    // Every metadata request now fails with 500; the refresh ends with the failure text and leaves
    // refresh enabled for another try.
    ASSERT_TRUE(m_standin.SetFault("/1/metadata", "500"));
    Click(Refresh(1));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(1), "配置文件数据加载失败，可以等待1-2分钟之后重新尝试刷新。");
    EXPECT_TRUE(Refresh(1)->isEnabled());
}

// Opened from the window's "插件保存": while an upload stalls the bar shows a busy mark and
// closing asks first (close box and Escape alike); "否" keeps the dialog and its upload, and
// quitting then ends at once without asking.
TEST_F(SAddonDlgTest, ABusyDialogAsksBeforeClosingAndQuittingEndsCleanly) {
    LoggedInWindow();
    // The upload request stalls, so the dialog stays busy for the rest of the test.
    ASSERT_TRUE(m_standin.SetFault("/cdlnode/1/fileops/upload_file", "stall"));
    bool opened = false;
    qint64 exitTook = -1;
    // The 1010 click below opens the dialog modally and returns only when it closes. This
    // zero-delay timer runs inside that modal loop and drives the dialog from there.
    QTimer::singleShot(0, [&] {
        QPointer dialog = qobject_cast<ui::CSAddonDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        opened = true;
        EXPECT_EQ(dialog->parentWidget(), m_window.get());
        auto* status = dialog->UploadPage().findChild<ui::CTransparentLabel*>("1035");
        ASSERT_TRUE(ProcessUntil([&] { return status->Text() == kCatalogReady; }, 30000));
        QTest::mouseClick(dialog->UploadPage().findChild<QAbstractButton*>("1005"), Qt::LeftButton);
        ASSERT_TRUE(ProcessUntil([&] { return status->Text() == "开始上传插件配置..."; }));
        auto* bar = dialog->UploadPage().findChild<QProgressBar*>("1042");
        // A QProgressBar whose maximum is 0 draws a busy mark instead of a fill.
        EXPECT_TRUE(ProcessUntil([&] { return bar->maximum() == 0; }, 10000))
            << "no sign of activity while the upload stalls";
        // Two grabs that differ within two seconds show that the busy mark moves.
        const QImage before = bar->grab().toImage();
        EXPECT_TRUE(ProcessUntil([&] { return bar->grab().toImage() != before; }, 2000))
            << "the busy mark does not move";
        ASSERT_TRUE(dialog->IsBusy());
        m_answer = QMessageBox::No;
        // With the answer No, close() returns false and Escape is refused the same way; each asks
        // once, so two questions are recorded.
        EXPECT_FALSE(dialog->close());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::qWait(50);
        EXPECT_EQ(m_asked, (std::vector<std::string>{kQuestion, kQuestion}));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->IsBusy());

        QElapsedTimer clock;
        clock.start();
        // ExitApp, while the upload still stalls, must return within five seconds without asking
        // anything.
        m_window->ExitApp(0);
        exitTook = clock.elapsed();
    });
    QElapsedTimer clock;
    clock.start();
    // Returns only once the dialog's modal loop has ended, after the timer's ExitApp.
    QTest::mouseClick(Button("1010"), Qt::LeftButton);
    ASSERT_TRUE(opened);
    EXPECT_GE(exitTook, 0);
    EXPECT_LT(exitTook, 5000);
    EXPECT_LT(clock.elapsed(), 40000);
    EXPECT_EQ(m_exitCodes, (std::vector<int>{0}));
    EXPECT_EQ(m_asked.size(), 2u) << "quitting asks nothing";
    // The stalled upload never reached the service.
    EXPECT_FALSE(fs::exists(Cloud() / "Interface.zip"));
}

// "是" stops a stalled upload of the saved set: the dialog closes, the command ends with its
// connection, the working files are gone and the service keeps nothing new.
TEST_F(SAddonDlgTest, YesStopsAStalledUploadAndLeavesNothingBehind) {
    OpenDialog();
    // Records the work folder's entries before the upload, so the check afterwards can show that
    // the stopped upload left no working files.
    std::vector<std::string> staged;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_context->GetWorkFolder(), ec))
        staged.push_back(entry.path().filename().string());
    ASSERT_TRUE(m_standin.SetFault("/cdlnode/1/fileops/upload_file", "stall"));
    TickOnly({"Foo"});
    Click(Upload());
    ASSERT_TRUE(ProcessUntil([&] { return Status(0) == "开始上传插件配置..."; })) << Status(0);
    QTest::qWait(300);
    ASSERT_TRUE(m_dialog->IsBusy());
    m_answer = QMessageBox::Yes;
    QElapsedTimer clock;
    clock.start();
    // With the answer Yes, close() succeeds and the dialog hides while its upload is still
    // stopping.
    EXPECT_TRUE(m_dialog->close());
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_asked, std::vector<std::string>{kQuestion});
    // The stopped task must end within three seconds of the close, even though its connection had
    // stalled.
    EXPECT_TRUE(ProcessUntil([&] { return !m_dialog->UploadPage().Task().IsRunning(); }, 3000))
        << "the stopped upload still runs";
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(m_dialog->IsBusy());
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(m_context->GetWorkFolder(), ec))
        after.push_back(entry.path().filename().string());
    EXPECT_EQ(after, staged);
    EXPECT_FALSE(fs::exists(Cloud() / "Interface.zip"));
    EXPECT_FALSE(fs::exists(Cloud() / "Interface.xml"));
}

} // namespace
} // namespace zentavo::test

namespace zentavo::test {
namespace {

// A quick update is installing (its package comes slowly) when the dialog opens: the page
// does not take the manager's messages, lists at once from the run's catalog and keeps the
// upload button off (and its first text) until "刷新".
TEST_F(SAddonDlgTest, OpenedDuringAnInstallRunListsAtOnceWithUploadOff) {
    // Both mirrors serve the install package slowly, keeping the quick update busy after its
    // catalog is ready.
    for (const std::string mirror : {"formal", "formal-b"})
        ASSERT_TRUE(m_standin.SetFault("/mirror/" + mirror + "/Interface.zip", "slow"));
    ui::CMainDlg& window = LoggedInWindow();
    QTest::mouseClick(Button("1012"), Qt::LeftButton);
    // The dialog is made only once the manager's catalog is ready and while the run is still
    // installing.
    ASSERT_TRUE(ProcessUntil([&] { return m_manager->IsCatalogReady(); }, 30000));
    ASSERT_TRUE(m_manager->IsBusy());

    m_dialog = std::make_unique<ui::CSAddonDlg>(*m_bridge, *m_manager, *m_account, &window);
    m_dialog->show();
    // Already listed at construction, without a catalog run of the page's own.
    EXPECT_EQ(Status(0), "选择需要上传到服务器保存的插件，然后点击上传。");
    EXPECT_EQ(Folders(), (std::set<std::string>{"Foo", "PlayerNotes", "我的团队标记"}));
    EXPECT_FALSE(Upload()->isEnabled());
    // The run still reports to the window.
    INotifyTarget* current = m_manager->SetNotifyWindow(nullptr);
    EXPECT_EQ(current, &window.NotifyTarget());
    m_manager->SetNotifyWindow(current);

    ASSERT_TRUE(ProcessUntil([&] { return !m_manager->IsBusy(); }, 60000));
    // Once the install run has ended, a refresh turns upload on.
    Click(Refresh(0));
    EXPECT_TRUE(Upload()->isEnabled());
}

} // namespace
} // namespace zentavo::test
