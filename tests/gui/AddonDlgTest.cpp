#include "WindowFixture.h"

#include <algorithm>
#include <map>
#include <set>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include "CliRun.h"
#include "ui/AddonDlg.h"
#include "ui/DialogUnits.h"
#include "ui/MessageBoxes.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// The status text shown once the catalog fills the list; OpenDialog waits for it, and the Escape
// test expects it back after a declined removal.
const char* const kReady = "插件列表已更新，你可以在这里安装和卸载插件。";

// The add-on manager against the stand-in's sample catalog and a throw-away game that has a
// few of its add-ons installed, some of them old.
class AddonDlgTest : public WindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        std::string output;
        ASSERT_TRUE(StandinServer::MakeGame(m_home.WinePrefix(), &output)) << output;
        m_home.Env().Set("ZENTAVO_WINE", (m_home.WinePrefix() / "fake-wine").string());
        // Every question is recorded as "caption|text" and answered with m_answer; a box offering
        // anything but Yes and No fails the test. The answerer returned is the previous one, kept
        // for TearDown.
        m_previousAnswerer = ui::SetMessageBoxAnswererForTesting(
            [this](QWidget*, QMessageBox::Icon, const QString& text, const QString& caption,
                   QMessageBox::StandardButtons buttons) {
                m_asked.push_back(caption.toStdString() + "|" + text.toStdString());
                EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
                return m_answer;
            });
    }
    void TearDown() override {
        // The dialog goes first, while the fixture's window it was opened over still exists.
        m_dialog.reset();
        WindowFixture::TearDown();
        ui::SetMessageBoxAnswererForTesting(m_previousAnswerer);
    }
    // Installed add-ons show up as folders here; the install test looks for each one's info.ini.
    fs::path Addons() const { return MadeGameFolder(m_home.WinePrefix()) / "Interface"; }

    // The dialog opened over the window, shown without a modal loop of its own.
    ui::CAddonDlg& OpenDialog(bool waitForCatalog = true) {
        ui::CMainDlg& window = MakeWindow();
        m_dialog = std::make_unique<ui::CAddonDlg>(*m_bridge, *m_manager, &window);
        m_dialog->show();
        // Without waiting, the dialog is returned while its first run is still going, as the
        // layout and failure tests need; otherwise it waits up to 30 s for kReady and then for the
        // manager to go idle, so later ticks and clicks do not meet a run still ending.
        if (waitForCatalog) {
            EXPECT_TRUE(ProcessUntil([&] { return Status() == kReady; }, 30000)) << Status();
            EXPECT_TRUE(ProcessUntil([&] { return !m_manager->IsBusy(); }));
        }
        return *m_dialog;
    }
    // Finds the child by object name; a missing control records a non-fatal failure naming the id
    // and yields nullptr.
    template <class T = QWidget> T* Control(const char* id) const {
        T* found = m_dialog->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << "no control " << id;
        return found;
    }
    // The controls' object names are their ids: 1028 the list, 1035 the status label, 1036 the
    // progress bar.
    QTreeWidget* List() const { return Control<QTreeWidget>("1028"); }
    std::string Status() const {
        return Control<ui::CTransparentLabel>("1035")->Text().toStdString();
    }
    int Bar() const { return Control<QProgressBar>("1036")->value(); }
    std::vector<QTreeWidgetItem*> Rows() const {
        std::vector<QTreeWidgetItem*> rows;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            rows.push_back(List()->topLevelItem(i));
        return rows;
    }
    // Names in row order; with tickedOnly, only rows RowTicked reports as ticked.
    std::vector<std::string> Names(bool tickedOnly) const {
        std::vector<std::string> names;
        for (QTreeWidgetItem* row : Rows())
            if (!tickedOnly || ui::CAddonDlg::RowTicked(row))
                names.push_back(ui::CAddonDlg::RowEntry(row).name);
        return names;
    }
    // A row is added once for each entry of states it matches, so the states passed should not
    // repeat.
    std::vector<std::string> NamesIn(std::initializer_list<AddonState> states) const {
        std::vector<std::string> names;
        for (QTreeWidgetItem* row : Rows())
            for (AddonState state : states)
                if (ui::CAddonDlg::RowEntry(row).state == state)
                    names.push_back(ui::CAddonDlg::RowEntry(row).name);
        return names;
    }
    // The first row with that add-on name; none records a non-fatal failure and gives nullptr.
    QTreeWidgetItem* Row(const std::string& name) const {
        for (QTreeWidgetItem* row : Rows())
            if (ui::CAddonDlg::RowEntry(row).name == name)
                return row;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    void Click(const char* id) { QTest::mouseClick(Control<QAbstractButton>(id), Qt::LeftButton); }
    // Sets column 0's check state directly rather than clicking the row.
    void Tick(const std::vector<std::string>& names) {
        for (const auto& name : names)
            Row(name)->setCheckState(0, Qt::Checked);
    }
    void PressEscape() { QTest::keyClick(m_dialog.get(), Qt::Key_Escape); }

    StandinServer m_standin;
    std::unique_ptr<ui::CAddonDlg> m_dialog;
    // What SetMessageBoxAnswererForTesting returned in SetUp, restored in TearDown.
    ui::MessageBoxAnswerer m_previousAnswerer;
    std::vector<std::string> m_asked;
    // No by default, so a question a test does not expect is declined.
    QMessageBox::StandardButton m_answer = QMessageBox::No;
};

TEST_F(AddonDlgTest, TheLayoutTableLaysOutTheCatalogList) {
    // Not waiting: the status still shows the first run's text in the label's blue.
    OpenDialog(false);
    EXPECT_EQ(m_dialog->windowTitle().toStdString(), "插件管理");
    EXPECT_EQ(Status(), "正在努力为你更新中...");
    EXPECT_EQ(Control<ui::CTransparentLabel>("1035")->TextColour(), QColor(0, 136, 255));
    const struct {
        const char* id;
        const char* text;
    } buttons[] = {{"1", "安装/更新"}, {"2", "卸载"},      {"1029", "全选"},  {"1030", "反选"},
                   {"1031", "已安装"}, {"1032", "未安装"}, {"1033", "需更新"}};
    for (const auto& button : buttons)
        EXPECT_EQ(Control<QAbstractButton>(button.id)->text().toStdString(), button.text);
    EXPECT_TRUE(Control<QPushButton>("1")->isDefault());
    // The layout's 397 x 324 units and the list's 383 x 270 in the dialog's font.
    const ui::DialogUnits du(m_dialog->font());
    EXPECT_EQ(m_dialog->size(), du.Size(397, 324));
    EXPECT_EQ(List()->geometry(), du.Rect(7, 16, 383, 270));
    const struct {
        const char* heading;
        int width;
        Qt::Alignment alignment;
    } columns[] = {{"插件名称", 110, Qt::AlignLeft},
                   {"描述", 200, Qt::AlignLeft},
                   {"版本", 50, Qt::AlignHCenter},
                   {"作者", 100, Qt::AlignHCenter},
                   {"状态", 80, Qt::AlignHCenter}};
    // Asserted so the column loop never runs past the five-entry heading table.
    ASSERT_EQ(List()->columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(List()->headerItem()->text(i).toStdString(), columns[i].heading);
        EXPECT_EQ(List()->columnWidth(i), columns[i].width) << i;
        // Only the horizontal alignment bits are compared; vertical flags are masked off.
        EXPECT_EQ(List()->headerItem()->textAlignment(i) & Qt::AlignHorizontal_Mask,
                  columns[i].alignment)
            << i;
    }
}

TEST_F(AddonDlgTest, TheCatalogShowsEachStateInItsTextAndColour) {
    OpenDialog();
    const std::vector<AddonEntry> catalog = m_manager->CatalogSnapshot();
    // Rows must match the snapshot one to one and in the same order: row i shows entry i.
    ASSERT_EQ(Rows().size(), catalog.size());
    const struct {
        AddonState state;
        const char* text;
        QColor colour; // invalid: the list's own
    } looks[] = {{AddonState::None, "未安装", QColor(255, 0, 0)},
                 {AddonState::NotInstalled, "未安装", QColor(255, 0, 0)},
                 {AddonState::NeedsUpdate, "需更新", QColor(0, 0, 255)},
                 {AddonState::Installed, "已安装", QColor()}};
    std::set<AddonState> seen;
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        QTreeWidgetItem* row = Rows()[i];
        const AddonEntry& entry = catalog[i];
        seen.insert(entry.state);
        EXPECT_EQ(row->text(0).toStdString(), entry.title);
        EXPECT_EQ(row->text(1).toStdString(), entry.description);
        // One decimal place: a version of 3 shows as "3.0", 2.5 as "2.5".
        EXPECT_EQ(row->text(2), QString::asprintf("%.1f", entry.version));
        EXPECT_EQ(row->text(3).toStdString(), entry.author);
        EXPECT_EQ(row->checkState(0), Qt::Unchecked);
        for (const auto& look : looks) {
            if (look.state != entry.state)
                continue;
            EXPECT_EQ(row->text(4).toStdString(), look.text) << entry.name;
            for (int column = 0; column < 5; ++column) {
                // A valid colour must be on all five columns; the Installed look has none, so its
                // row must carry no brush of its own.
                if (look.colour.isValid())
                    EXPECT_EQ(row->foreground(column).color(), look.colour) << entry.name;
                else
                    EXPECT_EQ(row->foreground(column).style(), Qt::NoBrush) << entry.name;
            }
        }
    }
    // The sample game has old, current and missing add-ons.
    EXPECT_TRUE(seen.count(AddonState::NotInstalled));
    EXPECT_TRUE(seen.count(AddonState::NeedsUpdate));
    EXPECT_TRUE(seen.count(AddonState::Installed));
    // The dot at index 1 means one digit before it, as in "2.0".
    EXPECT_EQ(Row("TargetBar")->text(2).toStdString().find('.'), 1u);
}

TEST_F(AddonDlgTest, RunMessagesShowTheirStatusTexts) {
    OpenDialog();
    ui::CAddonDlg& dialog = *m_dialog;
    const std::string longTitle(400, 'x');
    const std::string title = "聊天过滤";
    const char* kTimeOut =
        "插件更新超时：本次更新超过了允许的 600 秒，已停止；未装完的插件保持原样";
    const struct {
        unsigned msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::string status;
        int bar;
    } cases[] = {
        {WM_UPDATE_STAGE, 1, 0, "正在更新插件服务器配置...", 0},
        {WM_UPDATE_STAGE, 2, 0, "正在从服务器下载插件配置信息...", 0},
        {WM_UPDATE_PROGRESS, reinterpret_cast<std::uintptr_t>(title.c_str()), 37,
         "正在下载：聊天过滤...", 37},
        {WM_UPDATE_STAGE, 9, 0, "正在下载：聊天过滤...", 0}, // other stages keep the text
        {WM_UPDATE_STAGE, 3, 0, "开始对比本地插件版本...", 0},
        {WM_UPDATE_PROGRESS, 0, kRunFailed, "插件更新相关配置下载错误，请重新尝试。", 0},
        // A run that ended for a reason of its own (its time ran out) shows that reason.
        {WM_UPDATE_PROGRESS, reinterpret_cast<std::uintptr_t>(kTimeOut), kRunFailed, kTimeOut, 0},
        // Cut to the 260 characters of the status buffer (259 and the end).
        {WM_UPDATE_PROGRESS, reinterpret_cast<std::uintptr_t>(longTitle.c_str()), 5,
         "正在下载：" + std::string(259 - 5, 'x'), 5},
    };
    for (const auto& c : cases) {
        // Messages go straight to OnMessage in order and their effects carry over: the stage 9
        // case relies on the download text before it. A stage or a failed run puts the bar back to
        // 0; a failed run with no text in wParam gets the general download error.
        dialog.OnMessage(c.msg, c.wParam, c.lParam);
        EXPECT_EQ(Status(), c.status) << c.msg << " " << c.lParam;
        EXPECT_EQ(Bar(), c.bar) << c.msg << " " << c.lParam;
    }
}

TEST_F(AddonDlgTest, TheTickButtonsFollowTheirRules) {
    OpenDialog();
    const auto installed = NamesIn({AddonState::Installed});
    const auto missing = NamesIn({AddonState::None, AddonState::NotInstalled});
    const auto old = NamesIn({AddonState::NeedsUpdate});
    const auto installedAndOld = NamesIn({AddonState::NeedsUpdate, AddonState::Installed});
    ASSERT_FALSE(installed.empty());
    ASSERT_FALSE(missing.empty());
    ASSERT_FALSE(old.empty());
    // Compared sorted, so a case is judged on which rows are ticked, not their order.
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    const struct {
        std::vector<const char*> clicks;
        std::vector<std::string> ticked;
    } cases[] = {
        {{"1029"}, Names(false)},
        {{"1031"}, installed},
        {{"1032"}, missing},
        {{"1033"}, old},
        {{"1031", "1033"}, installedAndOld}, // the second group adds to the first
        {{"1031", "1030"},
         NamesIn({AddonState::None, AddonState::NotInstalled, AddonState::NeedsUpdate})},
        {{"1030", "1030"}, {}}, // a repeated click inverts again
        {{"1029", "1029", "1030"}, {}},
    };
    // Each case starts with no ticks. Select all twice still ticks everything, and one invert then
    // clears it, so select all does not toggle; invert after the installed group leaves every
    // other state ticked.
    for (const auto& c : cases) {
        for (QTreeWidgetItem* row : Rows())
            row->setCheckState(0, Qt::Unchecked);
        for (const char* id : c.clicks)
            Click(id);
        // The first click's id names the failing case.
        EXPECT_EQ(sorted(Names(true)), sorted(c.ticked)) << c.clicks.front();
    }

    // A click on a row ticks it outside the first column, and once more unticks it.
    for (QTreeWidgetItem* row : Rows())
        row->setCheckState(0, Qt::Unchecked);
    QTreeWidgetItem* first = Rows().front();
    const QRect cell = List()->visualItemRect(first);
    // Twenty pixels into the description column, away from column 0's check box.
    const QPoint inDescription(List()->columnViewportPosition(1) + 20, cell.center().y());
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, inDescription);
    EXPECT_EQ(first->checkState(0), Qt::Checked);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, inDescription);
    EXPECT_EQ(first->checkState(0), Qt::Unchecked);
}

TEST_F(AddonDlgTest, InstallPutsTheTickedAddonsInPlaceAndCountsThem) {
    OpenDialog();
    const auto missing = NamesIn({AddonState::None, AddonState::NotInstalled});
    ASSERT_GE(missing.size(), 2u);
    const std::vector<std::string> chosen(missing.begin(), missing.begin() + 2);
    Tick(chosen);
    // The count of 2 expected below shows that ticked current add-ons are skipped.
    Tick(NamesIn({AddonState::Installed})); // current add-ons are not installed again
    Click("1");
    ASSERT_TRUE(ProcessUntil([&] { return Status().rfind("插件更新完成", 0) == 0; }, 60000))
        << Status();
    EXPECT_EQ(Status(), "插件更新完成，共更新2个插件。");
    EXPECT_EQ(Bar(), 100);
    for (const auto& name : chosen) {
        EXPECT_TRUE(fs::exists(Addons() / name / "info.ini")) << name;
        EXPECT_EQ(Row(name)->text(4).toStdString(), "已安装");
        EXPECT_EQ(Row(name)->foreground(0).style(), Qt::NoBrush);
    }
    EXPECT_TRUE(Names(true).empty()) << "the new fill clears the ticks";
    // The run must have ended before the next click, so that click is judged on its ticks alone.
    ASSERT_TRUE(ProcessUntil([&] { return !m_manager->IsBusy(); }));

    // Nothing suitable ticked: no run starts.
    Tick(NamesIn({AddonState::Installed}));
    Click("1");
    // Checked at once after the click: only current add-ons were ticked, so no run began.
    EXPECT_FALSE(m_manager->IsBusy());
}

// Maps each non-folder path below root, with '/' separators, to its contents; the rollback test
// compares an add-on folder with it. Without an error_code the iterator throws if root cannot be
// read.
std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            tree[fs::relative(entry.path(), root).generic_string()] = ReadAll(entry.path());
    }
    return tree;
}

// The rows' context menu rolls an updated add-on back to the folder the update replaced,
// with the player's files, and is enabled only where a previous version is kept.
TEST_F(AddonDlgTest, TheRowMenuRollsAnUpdatedAddonBack) {
    OpenDialog();
    const auto old = NamesIn({AddonState::NeedsUpdate});
    const auto current = NamesIn({AddonState::Installed});
    ASSERT_FALSE(old.empty());
    ASSERT_FALSE(current.empty());
    const std::string name = old.front();
    // A file only the player has, so the later comparison shows the rollback brings it back too.
    WriteAll(Addons() / name / "player_notes.txt", "the player's own file");
    const auto before = ReadTree(Addons() / name);
    Tick({name});
    Click("1");
    ASSERT_TRUE(ProcessUntil([&] { return Status().rfind("插件更新完成", 0) == 0; }, 60000))
        << Status();
    ASSERT_TRUE(ProcessUntil([&] { return !m_manager->IsBusy(); }));
    // The update must change the folder; otherwise the comparison after rollback would prove
    // nothing.
    ASSERT_NE(ReadTree(Addons() / name), before);

    // The dialog's only QMenu child is the row menu, holding one action.
    auto* menu = m_dialog->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* rollback = menu->actions().front();
    EXPECT_EQ(rollback->text().toStdString(), "回滚到上一版本");
    // Emits the list's context-menu signal at the row's centre instead of a right click, then
    // hides the menu; the action keeps the enabled state set for that row.
    auto openOn = [&](const std::string& row) {
        const QPoint at = List()->visualItemRect(Row(row)).center();
        emit List()->customContextMenuRequested(at);
        EXPECT_TRUE(menu->isVisible());
        menu->hide();
    };
    openOn(current.front());
    EXPECT_FALSE(rollback->isEnabled()) << current.front() << " was not updated";
    openOn(name);
    ASSERT_TRUE(rollback->isEnabled());

    rollback->trigger();
    EXPECT_EQ(Status(), "正在回滚插件...");
    // The text after the name and this separator names the version rolled back to, and ends as
    // checked below.
    ASSERT_TRUE(ProcessUntil([&] { return Status().rfind(name + " 已回滚到 ", 0) == 0; }, 30000))
        << Status();
    ASSERT_TRUE(ProcessUntil([&] { return !m_manager->IsBusy(); }));
    EXPECT_TRUE(Status().ends_with(" 版本。")) << Status();
    // Identical to the tree read before the update, the player's file included.
    EXPECT_EQ(ReadTree(Addons() / name), before);
    EXPECT_EQ(Row(name)->text(4).toStdString(), "需更新") << "the list was fetched again";
    openOn(name);
    EXPECT_FALSE(rollback->isEnabled()) << "the kept version is used up";
}

TEST_F(AddonDlgTest, AnInstalledRowChangesColourBeforeItsStateText) {
    OpenDialog();
    const std::string name = NamesIn({AddonState::NotInstalled}).front();
    std::vector<std::string> installedSeen;
    // Watch the row at WM_ADDON_INSTALLED: the run is held there while the handler runs.
    QObject::connect(List()->model(), &QAbstractItemModel::dataChanged, [&] {
        for (QTreeWidgetItem* row : Rows())
            if (ui::CAddonDlg::RowEntry(row).name == name && !row->text(4).isEmpty() &&
                row->foreground(0).style() == Qt::NoBrush)
                installedSeen.push_back(row->text(4).toStdString());
    });
    Tick({name});
    Click("1");
    ASSERT_TRUE(ProcessUntil([&] { return Status() == "插件更新完成，共更新1个插件。"; }, 60000))
        << Status();
    ASSERT_FALSE(installedSeen.empty());
    EXPECT_EQ(installedSeen.front(), "未安装");
    EXPECT_EQ(Row(name)->text(4).toStdString(), "已安装");
}

TEST_F(AddonDlgTest, EscapeAsksBeforeRemovingAndYesRemovesTheTickedAddons) {
    OpenDialog();
    // With nothing ticked, Escape neither asks nor closes the dialog.
    PressEscape();
    EXPECT_TRUE(m_asked.empty()) << "nothing ticked: no question";
    EXPECT_TRUE(m_dialog->isVisible()) << "Escape does not close the dialog";

    const auto removable = NamesIn({AddonState::NeedsUpdate, AddonState::Installed});
    ASSERT_FALSE(removable.empty());
    Tick(removable);
    // Not-installed rows ticked too; the removal count below must leave them out.
    Tick(NamesIn({AddonState::NotInstalled})); // not installed: nothing to remove
    m_answer = QMessageBox::No;
    PressEscape();
    // Exactly one question, answered No: nothing is removed and the status goes back to kReady.
    ASSERT_EQ(m_asked, std::vector<std::string>{"卸载确认|你确定要卸载选中的插件吗？"});
    for (const auto& name : removable)
        EXPECT_TRUE(fs::exists(Addons() / name)) << name;
    EXPECT_EQ(Status(), kReady);
    EXPECT_TRUE(m_dialog->isVisible());

    m_answer = QMessageBox::Yes;
    // Escape asks again, and this time Yes removes every ticked installed or old add-on.
    PressEscape();
    EXPECT_EQ(m_asked.size(), 2u);
    for (const auto& name : removable) {
        EXPECT_FALSE(fs::exists(Addons() / name)) << name;
        EXPECT_EQ(Row(name)->text(4).toStdString(), "未安装");
    }
    EXPECT_EQ(Status(), "插件卸载完成，共卸载" + std::to_string(removable.size()) + "个插件。");
    // Removal clears the ticks and the dialog stays open.
    EXPECT_TRUE(Names(true).empty());
    EXPECT_TRUE(m_dialog->isVisible());
}

TEST_F(AddonDlgTest, RemovalRefusedWhileARunOwnsTheCatalogIsReportedNotCounted) {
    OpenDialog();
    const auto installed = NamesIn({AddonState::Installed});
    const std::string missing = NamesIn({AddonState::NotInstalled}).front();
    ASSERT_FALSE(installed.empty());
    // Both mirrors stall on the archive and on the add-on's own path, so the install hangs
    // whichever one the manager fetches.
    for (const std::string mirror : {"formal", "formal-b"})
        for (const std::string& path : {std::string("/Interface.zip"), "/Interface/" + missing})
            ASSERT_TRUE(m_standin.SetFault("/mirror/" + mirror + path, "stall"));
    Tick({missing});
    Click("1");
    ASSERT_TRUE(ProcessUntil([&] { return m_manager->IsBusy(); }));
    ASSERT_TRUE(ProcessUntil([&] { return m_standin.Stat("running") > 0; })); // stalled
    ASSERT_TRUE(m_manager->IsBusy());
    // The worker replaces the catalog under way; the rows still show and name what they did.
    const auto shown = Names(false);
    Tick(installed);
    m_answer = QMessageBox::Yes;
    // The removal button asks once and, though answered Yes, is refused while the run is busy.
    Click("2");
    EXPECT_EQ(m_asked.size(), 1u);
    EXPECT_EQ(Status(), "插件正在更新，请在更新完成后再卸载。");
    // The refusal is reported in words, never as a count of -1.
    EXPECT_EQ(Status().find("-1"), std::string::npos);
    for (const auto& name : installed)
        EXPECT_TRUE(fs::exists(Addons() / name)) << name;
    EXPECT_EQ(Names(false), shown);
    EXPECT_FALSE(Names(true).empty()) << "nothing was removed: the ticks stay";
    // Closing while the run is stuck ends at once; the run goes on without the dialog.
    QElapsedTimer clock;
    // Closing must not wait for the stalled run: under 2 s, and the manager is still busy after
    // the dialog is gone.
    clock.start();
    m_dialog->close();
    m_dialog.reset();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(m_manager->IsBusy());
}

TEST_F(AddonDlgTest, EachRowKeepsItsOwnCopyOfWhatItShows) {
    OpenDialog();
    const auto names = Names(false);
    const auto installed = NamesIn({AddonState::Installed});
    ASSERT_FALSE(installed.empty());
    // The manager's catalog changes (as the next run replaces it); the rows do not follow.
    m_manager->SetCatalogForTesting({});
    EXPECT_EQ(Names(false), names);
    Tick(installed);
    m_answer = QMessageBox::Yes;
    Click("2");
    EXPECT_EQ(Status(), "插件卸载完成，共卸载" + std::to_string(installed.size()) + "个插件。");
    for (const auto& name : installed)
        EXPECT_FALSE(fs::exists(Addons() / name)) << name;
}

TEST_F(AddonDlgTest, AFailedCatalogRunSaysSoAndLeavesTheListEmpty) {
    // Every mirror request answers 500, so the first run fails and no rows are added.
    ASSERT_TRUE(m_standin.SetFault("/mirror", "500"));
    OpenDialog(false);
    ASSERT_TRUE(
        ProcessUntil([&] { return Status() == "插件更新相关配置下载错误，请重新尝试。"; }, 60000))
        << Status();
    EXPECT_EQ(Bar(), 0);
    EXPECT_EQ(List()->topLevelItemCount(), 0);
}

// The quick update is installing (its package comes slowly) when the player opens the
// manager from the window: the catalog shows at once, then the rest of the run.
TEST_F(AddonDlgTest, OpenedWhileAQuickUpdateRunsShowsTheCatalogThenTheRest) {
    // Only the archive is slow, so the run is still installing when the dialog opens.
    for (const std::string mirror : {"formal", "formal-b"})
        ASSERT_TRUE(m_standin.SetFault("/mirror/" + mirror + "/Interface.zip", "slow"));
    ui::CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    QTest::mouseClick(Button("1012"), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return m_manager->IsCatalogReady(); }, 30000));
    ASSERT_TRUE(m_manager->IsBusy());

    // Filled inside the modal loop: the click on 1007 returns only after the dialog closes, so
    // values are read there and checked afterwards.
    struct Seen {
        bool modal = false;
        std::size_t rowsAtOnce = 0;
        std::string barText;
        int barValue = -1;
        std::string status;
        int progress = -1;
    } seen;
    // A zero-delay timer runs inside the dialog's modal loop; if no CAddonDlg is the active modal
    // widget, modal stays false and the assertion after the click fails.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ui::CAddonDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.modal = true;
        auto* list = dialog->findChild<QTreeWidget*>("1028");
        auto* status = dialog->findChild<ui::CTransparentLabel*>("1035");
        seen.rowsAtOnce = list->topLevelItemCount();
        // The window's progress bar as the fixture's Progress() shows it while the dialog is open.
        seen.barText = Progress()->DisplayedText().toStdString();
        seen.barValue = Progress()->value();
        // Waits, inside the dialog, for the run's end before reading the status and bar.
        ProcessUntil([&] { return status->Text().startsWith("插件更新完成"); }, 60000);
        seen.status = status->Text().toStdString();
        seen.progress = dialog->findChild<QProgressBar*>("1036")->value();
        dialog->close();
    });
    QTest::mouseClick(Button("1007"), Qt::LeftButton);
    ASSERT_TRUE(seen.modal);
    EXPECT_EQ(seen.rowsAtOnce, m_manager->CatalogSnapshot().size());
    EXPECT_GT(seen.rowsAtOnce, 0u);
    EXPECT_EQ(seen.barText, "Zentavo");
    EXPECT_EQ(seen.barValue, 0);
    // The count of this run, read while the dialog handled its end.
    const std::string prefix = "插件更新完成，共更新";
    ASSERT_EQ(seen.status.rfind(prefix, 0), 0u) << seen.status;
    // atoi reads the digits right after the prefix: the run's count must be above zero.
    EXPECT_GT(std::atoi(seen.status.c_str() + prefix.size()), 0) << seen.status;
    EXPECT_EQ(seen.status.substr(seen.status.size() - std::string("个插件。").size()), "个插件。");
    EXPECT_EQ(seen.progress, 100);
    // The window takes the messages back.
    INotifyTarget* current = m_manager->SetNotifyWindow(nullptr);
    EXPECT_EQ(current, &window.NotifyTarget());
    m_manager->SetNotifyWindow(current);
}

// The player quits from the tray while the manager is open over a stalled quick update: the
// dialog ends, the run stops and the program ends with the menu's code, nothing waiting on
// anything.
TEST_F(AddonDlgTest, QuittingWhileTheManagerIsOpenEndsTheDialogAndTheRun) {
    for (const std::string mirror : {"formal", "formal-b"})
        ASSERT_TRUE(m_standin.SetFault("/mirror/" + mirror + "/Interface.zip", "stall"));
    ui::CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    QTest::mouseClick(Button("1012"), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return m_manager->IsCatalogReady(); }, 30000));
    ASSERT_TRUE(ProcessUntil([&] { return m_standin.Stat("running") > 0; })); // stalled
    ASSERT_TRUE(m_manager->IsBusy());

    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<ui::CAddonDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        opened = true;
        // The quit command is sent from inside the dialog's modal loop.
        window.OnCommand(32801); // 退出 from the tray's or the file menu
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(Button("1007"), Qt::LeftButton);
    EXPECT_TRUE(opened);
    EXPECT_LT(clock.elapsed(), 10000); // a hang would sit in the stalled transfer for minutes
    // The program ends once, with the menu's code, and leaves no run busy and no modal widget
    // open.
    EXPECT_EQ(m_exitCodes, std::vector<int>{32801});
    EXPECT_FALSE(m_manager->IsBusy());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace zentavo::test
