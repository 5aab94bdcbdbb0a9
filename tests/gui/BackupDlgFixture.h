#pragma once

#include "WindowFixture.h"

#include <random>

#include <QElapsedTimer>

#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "CliRun.h"
#include "ui/BackupDlgBase.h"
#include "ui/MessageBoxes.h"

namespace zentavo::test {

// The backup dialogs over a window logged in at the stand-in's cloud service as its demo user
// (player / zentavo-demo), with a throw-away game whose user-data folder holds the sample's
// characters.
class BackupDlgFixture : public WindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
        std::string output;
        ASSERT_TRUE(StandinServer::MakeGame(m_home.WinePrefix(), &output)) << output;
        m_home.Env().Set("ZENTAVO_WINE", (m_home.WinePrefix() / "fake-wine").string());
        m_consumerKey = m_standin.ConsumerKey();
        m_consumerSecret = m_standin.ConsumerSecret();
        m_previousAnswerer = ui::SetMessageBoxAnswererForTesting(
            [this](QWidget* parent, QMessageBox::Icon, const QString& text, const QString& caption,
                   QMessageBox::StandardButtons buttons) {
                m_asked.push_back(caption.toStdString() + "|" + text.toStdString());
                EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
                EXPECT_EQ(parent, m_dialog);
                return m_answer;
            });
    }
    void TearDown() override {
        delete m_dialog;
        m_dialog = nullptr;
        WindowFixture::TearDown();
        ui::SetMessageBoxAnswererForTesting(m_previousAnswerer);
    }

    std::filesystem::path UserData() const {
        return MadeGameFolder(m_home.WinePrefix()) / "userdata";
    }
    std::filesystem::path Cloud() const { return m_standin.CloudFolder("player"); }

    // A settings file big enough that its transfer reports progress on the way.
    static void WriteRandom(const std::filesystem::path& file, std::size_t size) {
        std::mt19937 random(7);
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        WriteAll(file, bytes);
    }

    template <class T = QWidget> T* Control(const char* id) const {
        T* found = m_dialog->findChild<T*>(id);
        EXPECT_NE(found, nullptr) << "no control " << id;
        return found;
    }
    QTreeWidget* List() const { return Control<QTreeWidget>("1041"); }
    std::string Status() const {
        return Control<ui::CTransparentLabel>("1035")->Text().toStdString();
    }
    std::vector<std::vector<std::string>> Rows() const {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            std::vector<std::string> texts;
            for (int c = 0; c < List()->columnCount(); ++c)
                texts.push_back(List()->topLevelItem(i)->text(c).toStdString());
            rows.push_back(texts);
        }
        return rows;
    }
    // Selects the row whose column `column` reads `text`; false when none does.
    bool Select(int column, const std::string& text) {
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            if (List()->topLevelItem(i)->text(column).toStdString() == text) {
                List()->setCurrentItem(List()->topLevelItem(i));
                return List()->topLevelItem(i)->isSelected();
            }
        return false;
    }
    void Click(const char* id) { QTest::mouseClick(Control<QAbstractButton>(id), Qt::LeftButton); }
    bool ButtonsEnabled(const std::vector<const char*>& ids) const {
        for (const char* id : ids)
            if (!Control<QAbstractButton>(id)->isEnabled())
                return false;
        return true;
    }
    bool ButtonsDisabled(const std::vector<const char*>& ids) const {
        for (const char* id : ids)
            if (Control<QAbstractButton>(id)->isEnabled())
                return false;
        return true;
    }
    // A busy dialog asks before it closes, at the close box and at Escape alike; "否" keeps
    // it open with its command running.
    void ExpectClosingAsksAndNoKeepsIt() {
        ASSERT_TRUE(m_dialog->IsBusy());
        const std::string question =
            m_dialog->windowTitle().toStdString() + "|正在传输，确定要停止并关闭吗？";
        m_answer = QMessageBox::No;
        m_asked.clear();
        EXPECT_FALSE(m_dialog->close());
        QTest::keyClick(m_dialog, Qt::Key_Escape);
        EXPECT_EQ(m_asked, (std::vector<std::string>{question, question}));
        m_asked.clear();
        EXPECT_TRUE(m_dialog->isVisible());
        EXPECT_TRUE(m_dialog->IsBusy());
    }
    // "是": the dialog closes at once and its command's thread (with its connection) ends
    // within a second or two.
    void ExpectYesStopsAndCloses() {
        ASSERT_TRUE(m_dialog->IsBusy());
        m_answer = QMessageBox::Yes;
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(m_dialog->close());
        EXPECT_FALSE(m_dialog->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !m_dialog->Task().IsRunning(); }, 3000))
            << "the stopped command still runs";
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_EQ(m_asked.size(), 1u);
        m_answer = QMessageBox::No;
    }
    // The bar shows the busy mark (no range) while a transfer makes no progress, and the mark
    // moves: two pictures of the bar a moment apart differ.
    bool WaitForBusyBar(const char* id) {
        auto* bar = Control<QProgressBar>(id);
        if (!QTest::qWaitFor([&] { return bar->minimum() == 0 && bar->maximum() == 0; }, 10000))
            return false;
        const QImage before = bar->grab().toImage();
        return QTest::qWaitFor([&] { return bar->grab().toImage() != before; }, 2000);
    }
    // The files in the staging folder.
    std::vector<std::string> StagedFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(m_context->GetWorkFolder(), ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    struct ColumnCase {
        const char* heading;
        int width;
        Qt::Alignment alignment;
    };
    void ExpectColumns(const std::vector<ColumnCase>& columns) {
        ASSERT_EQ(List()->columnCount(), static_cast<int>(columns.size()));
        for (int i = 0; i < List()->columnCount(); ++i) {
            SCOPED_TRACE(columns[i].heading);
            EXPECT_EQ(List()->headerItem()->text(i).toStdString(), columns[i].heading);
            // The download list's last column fills the rest of the list (the time it
            // shows is wider than its 120 pixels in most fonts).
            if (i + 1 == List()->columnCount() && List()->header()->stretchLastSection())
                EXPECT_GE(List()->columnWidth(i), columns[i].width);
            else
                EXPECT_EQ(List()->columnWidth(i), columns[i].width);
            EXPECT_EQ(List()->headerItem()->textAlignment(i) & Qt::AlignHorizontal_Mask,
                      columns[i].alignment);
            for (int row = 0; row < List()->topLevelItemCount(); ++row)
                EXPECT_EQ(List()->topLevelItem(row)->textAlignment(i) & Qt::AlignHorizontal_Mask,
                          columns[i].alignment);
        }
        EXPECT_EQ(List()->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(List()->selectionBehavior(), QAbstractItemView::SelectRows);
    }
    void ExpectLayout(const char* caption, int widthUnits, int heightUnits) {
        EXPECT_EQ(m_dialog->windowTitle().toStdString(), caption);
        EXPECT_TRUE(m_dialog->isModal());
        const QFontMetrics metrics(m_dialog->font());
        const int baseX =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                 26 +
             1) /
            2;
        EXPECT_EQ(m_dialog->width(), (widthUnits * baseX + 2) / 4);
        EXPECT_EQ(m_dialog->height(), (heightUnits * metrics.height() + 4) / 8);
        EXPECT_EQ(Control<ui::CTransparentLabel>("1035")->TextColour(), QColor(0, 136, 255));
        EXPECT_NE(Control<QWidget>("1034"), nullptr);
        // Nothing overlaps: the label above the list, the list above the bar and buttons.
        EXPECT_LT(Control<QWidget>("1035")->geometry().bottom(), List()->y());
        EXPECT_LT(List()->geometry().bottom(), Control<QWidget>("1044")->y());
        EXPECT_TRUE(m_dialog->rect().contains(List()->geometry()));
    }

    StandinServer m_standin;
    ui::CBackupDlgBase* m_dialog = nullptr;
    ui::MessageBoxAnswerer m_previousAnswerer;
    std::vector<std::string> m_asked;
    QMessageBox::StandardButton m_answer = QMessageBox::No;
};

} // namespace zentavo::test
