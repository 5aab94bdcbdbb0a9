/*
 * Tests the settings dialog CSettingDlg and the main-window commands that open it when no usable
 * game folder is known. SetUp builds a throw-away installation with both edition folders under
 * root/bin, each holding the client and updater, plus a folder with no game. It hooks the folder
 * chooser to answer m_pick and the message box to record every box and answer Ok. CloseWindow
 * drops the window and everything it read, so the next MakeWindow starts from the ini file.
 * NextStart builds a separate CAppContext to show what the file holds. Controls are found by their
 * object names, which are numeric ids.
 */
#include "WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include "ui/Application.h"
#include "ui/MessageBoxes.h"
#include "ui/SettingDlg.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// One message box as the answerer saw it: its parent widget, its text and its caption.
struct ShownBox {
    QWidget* parent;
    std::string text;
    std::string caption;
};

// The settings dialog over a window of its own, with a throw-away installation of both
// editions, the folder browser answered by the test and every message box recorded.
class SettingDlgTest : public WindowFixture {
protected:
    void SetUp() override {
        MakeTree(m_games.Path(), {{"root/bin/zhcn/Jx3Client.exe", "client"},
                                  {"root/bin/zhcn/gameupdater.exe", "updater"},
                                  {"root/bin/zhcn_exp/Jx3Client.exe", "client"},
                                  {"root/bin/zhcn_exp/gameupdater.exe", "updater"},
                                  {"other/readme.txt", "no game here"}});
        m_previousChooser =
            ui::SetFolderChooserForTesting([this](QWidget* parent, const QString& title) {
                m_browserParents.push_back(parent);
                m_browserTitles.push_back(title.toStdString());
                return m_pick;
            });
        m_previousAnswerer = ui::SetMessageBoxAnswererForTesting(
            [this](QWidget* parent, QMessageBox::Icon, const QString& text, const QString& caption,
                   QMessageBox::StandardButtons buttons) {
                // Every box in these tests must offer Ok alone; it is recorded and answered Ok.
                EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
                m_boxes.push_back({parent, text.toStdString(), caption.toStdString()});
                return QMessageBox::Ok;
            });
    }
    void TearDown() override {
        // The chooser and answerer are put back before the window fixture ends, the reverse of how
        // SetUp installed them.
        ui::SetFolderChooserForTesting(m_previousChooser);
        ui::SetMessageBoxAnswererForTesting(m_previousAnswerer);
        WindowFixture::TearDown();
    }

    // Ends the window, account, manager and context; the next MakeWindow starts from the file.
    void CloseWindow() {
        WindowFixture::TearDown();
        // The account, manager and context go after the window, which is built over them.
        m_account.reset();
        m_manager.reset();
        m_context.reset();
    }

    fs::path Root() const { return m_games / "root"; }
    fs::path Formal() const { return Root() / "bin/zhcn"; }
    fs::path Experimental() const { return Root() / "bin/zhcn_exp"; }

    // What a later start of the program reads from the file.
    std::unique_ptr<CAppContext> NextStart() const {
        // Built only from m_home's folders, independent of m_context, so it shows what is stored
        // on disk rather than in memory.
        return std::make_unique<CAppContext>(AppFolders{m_home.Documents() / "Zentavo",
                                                        m_home.DataHome() / "Orlenta/Zentavo",
                                                        m_home.WinePrefix()});
    }

    // Runs `act` and, when the settings dialog comes up modally meanwhile, lets `inside` work
    // in it and then closes it with "取消". True when the dialog came up.
    bool SettingsOpenedBy(const std::function<void()>& act,
                          const std::function<void(QDialog&)>& inside = {}) {
        // A modal dialog blocks act() in its own event loop, so a 10 ms timer running inside that
        // loop finds and drives it. Only a dialog named "231" counts. Any other modal dialog is
        // rejected. Only the first appearance is counted and worked in, then it is closed with
        // button "2".
        bool opened = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog && dialog->objectName() != "231") {
                // The command's own dialog, which it opens with a game folder: not this test's.
                dialog->done(QDialog::Rejected);
                return;
            }
            if (!dialog || opened)
                return;
            opened = true;
            EXPECT_EQ(dialog->parentWidget(), m_window.get());
            if (inside)
                inside(*dialog);
            QTest::mouseClick(dialog->findChild<QAbstractButton*>("2"), Qt::LeftButton);
        });
        poll.start();
        act();
        // The always-false predicate just keeps processing events for 60 ms, so a dialog that
        // opens after act() returns is still caught.
        ProcessUntil([] { return false; }, 60); // a dialog that would open late
        poll.stop();
        return opened;
    }

    static QString Text(QDialog& dialog, const char* id) {
        return dialog.findChild<QLineEdit*>(id)->text();
    }
    static void Click(QDialog& dialog, const char* id) {
        QTest::mouseClick(dialog.findChild<QAbstractButton*>(id), Qt::LeftButton);
    }

    TempDir m_games;
    QString m_pick; // what the folder browser answers; empty: cancelled
    std::vector<QWidget*> m_browserParents;
    std::vector<std::string> m_browserTitles;
    std::vector<ShownBox> m_boxes;
    ui::FolderChooser m_previousChooser;
    ui::MessageBoxAnswerer m_previousAnswerer;
};

TEST_F(SettingDlgTest, CommandsThatNeedAGameFolderOpenTheSettingsWithoutOne) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> ini;
        GameType edition;
        // Ids with five digits are menu commands, "Alt+S" is the shortcut, "1014" is the label,
        // and every other id is a button.
        std::vector<std::string> opens; // buttons, label 1014 or menu items
        std::vector<std::string> stays;
    } cases[] = {
        {"no folder known",
         {},
         GameFormal,
         {"1005", "1006", "1007", "1010", "1012", "1017", "1014", "Alt+S", "32794", "32799",
          "32800", "32806"},
         {}},
        {"both folders known",
         {{"gamepath_formal", Formal().string()}, {"gamepath_exp", Experimental().string()}},
         GameFormal,
         {"1014", "Alt+S", "32794"},
         // 1007 opens the add-on manager then (its own tests).
         {"1005", "1006", "1010", "32799", "32800"}},
        // Only the add-on saves care for the formal folder whatever the edition.
        {"only the experimental folder, formal edition",
         {{"gamepath_exp", Experimental().string()}},
         GameFormal,
         {"1005", "1006", "1007", "1010", "1012", "1017", "32799", "32800", "32806"},
         {}},
        {"only the formal folder, experimental edition",
         {{"gamepath_formal", Formal().string()}},
         GameExperimental,
         {"1005", "1006", "1007", "1012", "1017", "32799", "32800", "32806"},
         {"1010"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from the case's own ini with a fresh window and context, closed again
        // at the end of the loop.
        WriteIni(c.ini);
        ui::CMainDlg& window = MakeWindow();
        ASSERT_TRUE(WaitLoggedOut());
        window.LoggedIn("someone"); // 1005, 1006 and 1010 enabled
        // The edition enum doubles as the combo box index.
        Find<QComboBox>("1019")->setCurrentIndex(c.edition);
        auto act = [&](const std::string& what) -> std::function<void()> {
            if (what == "Alt+S")
                return [&] {
                    // Shortcuts reach the active window only.
                    QApplication::setActiveWindow(&window);
                    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
                };
            if (what == "32794") // the command of the label and of Alt+S, in no menu
                return [&] { window.OnCommand(32794); };
            if (what == "1014")
                return [&] { QTest::mouseClick(Label("1014"), Qt::LeftButton); };
            // Five characters marks a menu command id such as "32799", as opposed to a button id
            // such as "1005"; "32794" has five too but is caught above.
            if (what.size() == 5)
                return [&, what] { window.Action(std::stoi(what))->trigger(); };
            return [&, what] { QTest::mouseClick(Button(what.c_str()), Qt::LeftButton); };
        };
        for (const std::string& what : c.opens)
            EXPECT_TRUE(SettingsOpenedBy(act(what))) << what;
        for (const std::string& what : c.stays)
            EXPECT_FALSE(SettingsOpenedBy(act(what))) << what;
        // A command that went on without a folder would have hidden the window to start the game,
        // or started a quick update.
        EXPECT_TRUE(window.isVisible()) << "no game was started";
        EXPECT_FALSE(m_manager->IsBusy()) << "no quick update ran";
        CloseWindow();
    }
}

TEST_F(SettingDlgTest, AFallbackCommandDoesNotRunAgainOnceAFolderIsChosen) {
    ui::CMainDlg* window = &MakeWindow();
    // Root is picked, so button 1027 in the dialog derives and stores the formal edition folder.
    m_pick = QString::fromStdString(Root().string());
    for (const char* id : {"1017", "1012"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(SettingsOpenedBy([&] { QTest::mouseClick(Button(id), Qt::LeftButton); },
                                     [](QDialog& dialog) { Click(dialog, "1027"); }));
        // The command that opened the settings must not resume once the folder exists: the window
        // stays shown and the manager idle.
        EXPECT_EQ(m_context->GetCurrentGamePath(), Formal());
        EXPECT_TRUE(window->isVisible()) << "the game was not started";
        EXPECT_FALSE(m_manager->IsBusy()) << "no quick update was started";
        CloseWindow();
        // WriteIni() empties the ini so the next command again finds no folder.
        WriteIni();
        window = &MakeWindow();
    }
}

TEST_F(SettingDlgTest, ShowsTheStoredFoldersAndOptions) {
    const struct {
        std::vector<std::pair<std::string, std::string>> ini;
        std::string formal, exp;
        bool updateOnStart, autorun;
    } cases[] = {
        {{}, "", "", false, false},
        {{{"gamepath_formal", Formal().string()},
          {"gamepath_exp", Experimental().string()},
          {"ifUpDataOnStart", "TRUE"},
          {"ifAutorunGame", "true"}},
         Formal().string(),
         Experimental().string(),
         true,
         true},
        // A stored folder without the client is no folder.
        {{{"gamepath_formal", (m_games / "other").string()}, {"ifAutorunGame", "yes"}},
         "",
         "",
         false,
         false},
    };
    for (const auto& c : cases) {
        WriteIni(c.ini);
        ui::CMainDlg& window = MakeWindow();
        {
            // The dialog lives in its own scope so it is destroyed before CloseWindow ends the
            // window and context it refers to.
            ui::CSettingDlg dialog(*m_context, &window);
            EXPECT_EQ(dialog.windowTitle(), "设置");
            EXPECT_EQ(Text(dialog, "1026").toStdString(), c.formal);
            EXPECT_EQ(Text(dialog, "1028").toStdString(), c.exp);
            EXPECT_EQ(dialog.findChild<QCheckBox*>("1038")->isChecked(), c.updateOnStart);
            EXPECT_EQ(dialog.findChild<QCheckBox*>("1039")->isChecked(), c.autorun);
        }
        CloseWindow();
    }
}

TEST_F(SettingDlgTest, TheControlsLieInsideTheDialogAtItsFontsScale) {
    ui::CMainDlg& window = MakeWindow();
    ui::CSettingDlg dialog(*m_context, &window);
    dialog.show();
    // 262×143 dialog units give the dialog's whole size at its current font.
    const QRect units = dialog.DialogUnits(0, 0, 262, 143);
    EXPECT_EQ(dialog.size(), units.size());
    // Wider than tall as its layout, and larger for a larger font.
    EXPECT_GT(units.width(), units.height());
    QFont larger = dialog.font();
    // Doubling the point size must widen the same units by more than 1.5 times, so the size
    // follows the font.
    larger.setPointSize(larger.pointSize() * 2);
    dialog.setFont(larger);
    EXPECT_GT(dialog.DialogUnits(0, 0, 262, 143).width(), units.width() * 3 / 2);
    for (const char* id : {"1", "2", "1026", "1027", "1028", "1029", "1038", "1039"}) {
        QWidget* control = dialog.findChild<QWidget*>(id);
        ASSERT_NE(control, nullptr) << id;
        // Each control's geometry must lie inside the dialog's rectangle at the original font.
        EXPECT_TRUE(QRect(QPoint(0, 0), units.size()).contains(control->geometry())) << id;
    }
    // The browse buttons right of their fields, "取消" right of "确定".
    auto right = [&](const char* left, const char* of) {
        // True when the widget `of` starts to the right of where `left` ends.
        return dialog.findChild<QWidget*>(of)->geometry().left() >
               dialog.findChild<QWidget*>(left)->geometry().right();
    };
    EXPECT_TRUE(right("1026", "1027"));
    EXPECT_TRUE(right("1028", "1029"));
    EXPECT_TRUE(right("1", "2"));
}

TEST_F(SettingDlgTest, BrowseDerivesTheGameFolderFromThePickedOne) {
    const struct {
        const char* button;
        std::string picked; // empty: cancelled
        std::string shown;  // the field and the stored folder afterwards; empty: unchanged
    } cases[] = {
        {"1027", Root().string(), Formal().string()},
        {"1027", (Root() / "bin").string(), Formal().string()},
        {"1027", (Root() / "bin/").string(), Formal().string()},
        {"1027", Formal().string(), Formal().string()},
        {"1029", Root().string(), Experimental().string()},
        {"1029", (Root() / "bin").string(), Experimental().string()},
        {"1029", Experimental().string(), Experimental().string()},
        // The edition's own folder is taken as it is, even the other edition's.
        {"1029", Formal().string(), Formal().string()},
        {"1027", Experimental().string(), Experimental().string()},
        {"1027", "", ""},
        {"1029", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.picked);
        // An empty ini each round, so the field the case does not touch must stay empty.
        WriteIni();
        ui::CMainDlg& window = MakeWindow();
        {
            ui::CSettingDlg dialog(*m_context, &window);
            dialog.show();
            m_pick = QString::fromStdString(c.picked);
            m_browserParents.clear();
            m_browserTitles.clear();
            Click(dialog, c.button);
            // Exactly one browser per click, opened over the settings dialog, never the main
            // window.
            EXPECT_EQ(m_browserParents, std::vector<QWidget*>{&dialog});
            EXPECT_EQ(m_browserTitles, std::vector<std::string>{"选择剑三安装目录"});
            EXPECT_TRUE(m_boxes.empty());
            const bool formal = std::string(c.button) == "1027";
            EXPECT_EQ(Text(dialog, formal ? "1026" : "1028").toStdString(), c.shown);
            EXPECT_EQ(Text(dialog, formal ? "1028" : "1026").toStdString(), "");
            // The derived folder must be in the context at once and, through NextStart, already
            // written to the file.
            EXPECT_EQ(
                (formal ? m_context->GetFormalGamePath() : m_context->GetExpGamePath()).string(),
                c.shown);
            const auto later = NextStart();
            EXPECT_EQ((formal ? later->GetFormalGamePath() : later->GetExpGamePath()).string(),
                      c.shown);
        }
        CloseWindow();
    }
}

TEST_F(SettingDlgTest, AFolderWithoutTheGameIsRefusedAndTheOldOneStays) {
    WriteIni({{"gamepath_formal", Formal().string()}});
    ui::CMainDlg& window = MakeWindow();
    ui::CSettingDlg dialog(*m_context, &window);
    dialog.show();
    const std::string iniBefore = ReadAll(IniFile());
    for (const fs::path& picked :
         {m_games / "other", m_games.Path(), Root() / "bin/zhcn/Jx3Client.exe" / "x"}) {
        SCOPED_TRACE(picked.string());
        m_boxes.clear();
        m_pick = QString::fromStdString(picked.string());
        for (const char* button : {"1027", "1029"})
            Click(dialog, button);
        // One refusal per button, so two boxes per picked path.
        ASSERT_EQ(m_boxes.size(), 2u);
        for (const ShownBox& box : m_boxes) {
            EXPECT_EQ(box.parent, &dialog);
            EXPECT_EQ(box.text, "你选择的不是游戏安装目录！");
            EXPECT_EQ(box.caption, "提示");
        }
        EXPECT_EQ(Text(dialog, "1026").toStdString(), Formal().string());
        EXPECT_EQ(Text(dialog, "1028").toStdString(), "");
        EXPECT_EQ(m_context->GetFormalGamePath(), Formal());
        EXPECT_TRUE(m_context->GetExpGamePath().empty());
        // The ini must be byte for byte unchanged, so a refused pick writes nothing.
        EXPECT_EQ(ReadAll(IniFile()), iniBefore);
    }
}

TEST_F(SettingDlgTest, TypedPathsAreNeverReadAndTheButtonsOnlyClose) {
    WriteIni({{"gamepath_formal", Formal().string()}});
    ui::CMainDlg& window = MakeWindow();
    // The dialog is closed by each button, by close() and by Escape in turn, each time on a fresh
    // dialog.
    for (const char* closing : {"1", "2", "close", "Escape"}) {
        SCOPED_TRACE(closing);
        ui::CSettingDlg dialog(*m_context, &window);
        std::vector<int> results;
        QObject::connect(&dialog, &QDialog::finished,
                         [&](int result) { results.push_back(result); });
        dialog.show();
        const std::string iniBefore = ReadAll(IniFile());
        for (const char* field : {"1026", "1028"}) {
            auto* edit = dialog.findChild<QLineEdit*>(field);
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromStdString(Experimental().string()));
            // Tab leaves the field, so anything that would react to leaving it has had its chance.
            QTest::keyClick(edit, Qt::Key_Tab);
        }
        if (std::string(closing) == "close")
            dialog.close();
        else if (std::string(closing) == "Escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            Click(dialog, closing);
        // Every way of closing finishes with result 0, button "1" included, and finishes exactly
        // once.
        EXPECT_EQ(results, std::vector<int>{0});
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(m_context->GetFormalGamePath(), Formal());
        EXPECT_TRUE(m_context->GetExpGamePath().empty());
        EXPECT_EQ(ReadAll(IniFile()), iniBefore);
    }
}

TEST_F(SettingDlgTest, TheOptionsAreStoredAtOnceWhateverButtonCloses) {
    WriteIni({{"ifUpDataOnStart", "true"}, {"ifAutorunGame", "false"}});
    ui::CMainDlg& window = MakeWindow();
    ui::CSettingDlg dialog(*m_context, &window);
    dialog.show();
    // Ticking a box stores its option at once, in the context and the file.
    Click(dialog, "1039");
    Click(dialog, "1038");
    EXPECT_TRUE(m_context->GetAutorunGame());
    EXPECT_FALSE(m_context->GetUpdateOnStart());
    // Already in the file while the dialog is open.
    auto later = NextStart();
    EXPECT_TRUE(later->GetAutorunGame());
    EXPECT_FALSE(later->GetUpdateOnStart());
    Click(dialog, "2");
    // "2" closes the dialog with the new options still stored.
    EXPECT_TRUE(m_context->GetAutorunGame()) << "取消 undoes nothing";
    later = NextStart();
    EXPECT_TRUE(later->GetAutorunGame());

    // Back off through a dialog opened again, which shows the stored ticks.
    ui::CSettingDlg again(*m_context, &window);
    again.show();
    EXPECT_TRUE(again.findChild<QCheckBox*>("1039")->isChecked());
    EXPECT_FALSE(again.findChild<QCheckBox*>("1038")->isChecked());
    // Toggling both back in the second dialog restores the original options in the file.
    Click(again, "1039");
    Click(again, "1038");
    later = NextStart();
    EXPECT_FALSE(later->GetAutorunGame());
    EXPECT_TRUE(later->GetUpdateOnStart());
}

// The folder browser itself (Qt's own dialog here, no desktop chooser being offered): where it
// opens, that hidden folders such as the Wine prefix are listed, that nothing is typed into its
// name field, and that the folder it is left in is the one taken.
TEST_F(SettingDlgTest, TheFolderBrowserOpensWhereTheGameIsAndListsHiddenFolders) {
    // An empty chooser hook makes the dialog use the real Qt folder dialog.
    ui::SetFolderChooserForTesting({}); // the real browser; TearDown puts the test's back
    const fs::path home = m_home.Home();
    const fs::path driveC = m_home.WinePrefix() / "drive_c";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> ini;
        bool makeDriveC;
        const char* button;
        fs::path start;
        std::string hidden; // a hidden folder made in the start folder, which must be listed
    } cases[] = {
        {"the edition's folder known",
         {{"gamepath_formal", Formal().string()}},
         true,
         "1027",
         Formal(),
         ".cache"},
        {"only the other edition's folder known",
         {{"gamepath_formal", Formal().string()}},
         true,
         "1029",
         Formal(),
         ".cache"},
        {"both known",
         {{"gamepath_formal", Formal().string()}, {"gamepath_exp", Experimental().string()}},
         true,
         "1029",
         Experimental(),
         ".cache"},
        {"no game folder, the prefix's drive C", {}, true, "1027", driveC, ".hidden"},
        // The prefix without its drive C: home, where the prefix itself is hidden.
        {"neither", {}, false, "1029", home, ".wine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // drive C is removed each round and then either made again or left out, leaving only the
        // prefix.
        fs::remove_all(driveC);
        fs::create_directories(c.makeDriveC ? driveC : m_home.WinePrefix());
        fs::create_directories(c.start / c.hidden);
        WriteIni(c.ini);
        ui::CMainDlg& window = MakeWindow();
        {
            ui::CSettingDlg dialog(*m_context, &window);
            dialog.show();
            const std::string fieldBefore = Text(dialog, "1026").toStdString();
            struct Seen {
                std::string title, directory, typed;
                bool hiddenListed = false;
                bool hiddenFilter = false;
            };
            std::optional<Seen> seen;
            QTimer poll;
            poll.setInterval(10);
            // The browser is inspected once: its title, start folder, name field and hidden filter
            // are recorded. Then it waits up to 5 seconds for the case's hidden folder to show in
            // the list.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!browser || seen)
                    return;
                seen.emplace();
                seen->title = browser->windowTitle().toStdString();
                seen->directory = browser->directory().absolutePath().toStdString();
                seen->typed = browser->findChild<QLineEdit*>("fileNameEdit")->text().toStdString();
                seen->hiddenFilter = browser->filter().testFlag(QDir::Hidden);
                // The list fills in the background.
                auto* list = browser->findChild<QListView*>("listView");
                seen->hiddenListed = ProcessUntil(
                    [&] {
                        const QModelIndex root = list->rootIndex();
                        for (int row = 0; row < list->model()->rowCount(root); ++row)
                            if (list->model()->index(row, 0, root).data().toString() ==
                                QString::fromStdString(c.hidden))
                                return true;
                        return false;
                    },
                    5000);
                // Left in the installation's root, whose game folder is then taken.
                browser->setDirectory(QString::fromStdString(Root().string()));
                // Open is clicked while in Root, so the edition folder is derived exactly as for a
                // picked root.
                browser->findChild<QDialogButtonBox*>("buttonBox")
                    ->button(QDialogButtonBox::Open)
                    ->click();
            });
            poll.start();
            Click(dialog, c.button);
            poll.stop();
            ASSERT_TRUE(seen.has_value()) << "no folder browser came up";
            EXPECT_EQ(seen->title, "选择剑三安装目录");
            // Compared in normalized form, because the browser reports an absolute path without
            // redundant separators.
            EXPECT_EQ(seen->directory, c.start.lexically_normal().string());
            EXPECT_EQ(seen->typed, "");
            EXPECT_TRUE(seen->hiddenFilter);
            EXPECT_TRUE(seen->hiddenListed) << c.hidden << " is not listed";
            EXPECT_TRUE(m_boxes.empty());
            const bool formal = std::string(c.button) == "1027";
            EXPECT_EQ(Text(dialog, formal ? "1026" : "1028").toStdString(),
                      (formal ? Formal() : Experimental()).string());
            if (!formal) {
                // Choosing for the experimental edition leaves the formal field as it was.
                EXPECT_EQ(Text(dialog, "1026").toStdString(), fieldBefore);
            }
        }
        CloseWindow();
    }
}

// With Qt's translations for Chinese installed, as the program does under a Chinese desktop,
// Qt's own folder dialog speaks Chinese; its cancel button leaves the folder as it was.
TEST_F(SettingDlgTest, TheFolderBrowserSpeaksChineseWithQtsTranslations) {
    ui::SetFolderChooserForTesting({});
    // Returns null when Qt's own Chinese translations cannot be loaded.
    QTranslator* translator = ui::InstallQtTranslations(*qApp, QLocale("zh_CN"));
    ASSERT_NE(translator, nullptr) << "Qt's translations are not installed";
    WriteIni({{"gamepath_formal", Formal().string()}});
    ui::CMainDlg& window = MakeWindow();
    {
        ui::CSettingDlg dialog(*m_context, &window);
        dialog.show();
        std::vector<std::string> texts;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!browser || !texts.empty())
                return;
            auto* buttons = browser->findChild<QDialogButtonBox*>("buttonBox");
            // Every button's text is recorded before Cancel is clicked, so the dialog's choice
            // ends as cancelled.
            for (QAbstractButton* button : buttons->buttons())
                texts.push_back(button->text().toStdString());
            buttons->button(QDialogButtonBox::Cancel)->click();
        });
        poll.start();
        Click(dialog, "1029");
        poll.stop();
        // "选择" to take the folder, "取消".
        EXPECT_EQ(texts.size(), 2u);
        for (const std::string& text : texts)
            EXPECT_TRUE(text.find("选择") != std::string::npos || text == "取消") << text;
        EXPECT_EQ(Text(dialog, "1028").toStdString(), "");
        EXPECT_TRUE(m_context->GetExpGamePath().empty());
    }
    // Removed and deleted so later tests see Qt untranslated.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

} // namespace
} // namespace zentavo::test
