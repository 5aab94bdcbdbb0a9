/*
 * Checks which language button texts appear in. QtTranslations installs Qt's own translations for
 * one locale for the length of a scope. ShowAndClick shows a box through ui::ShowMessageBox, reads
 * its button texts from a polling timer and clicks one. The first test expects the program's boxes
 * to name their buttons in Chinese under every locale. The second expects Qt's own dialogs to
 * follow whatever translations are installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include "ui/Application.h"
#include "ui/MessageBoxes.h"

namespace zentavo::test {
namespace {

// Qt's translations for one language installed for the length of a test (none for "C").
class QtTranslations {
public:
    // Holds what InstallQtTranslations returns; the test below expects null for the English
    // locales.
    explicit QtTranslations(const char* locale)
        : m_translator(ui::InstallQtTranslations(*qApp, QLocale(QString::fromLatin1(locale)))) {}
    // Removes the translator from the application before deleting it, so Qt's texts are back to
    // English for whatever runs next.
    ~QtTranslations() {
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator);
            delete m_translator;
        }
    }
    // Not copyable, since two copies would remove and delete the same translator.
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    bool Installed() const { return m_translator != nullptr; }

private:
    QTranslator* m_translator;
};

struct Answered {
    std::map<QMessageBox::StandardButton, std::string> texts; // every button of the box
    QMessageBox::StandardButton result = QMessageBox::NoButton;
};

// Shows a box through ShowMessageBox as the program does (no answerer set), reads its buttons
// once it is up and clicks `click`.
std::optional<Answered> ShowAndClick(QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton click) {
    Answered answered;
    // Guards against acting twice: the poll keeps firing until the box's loop ends and would
    // otherwise click a box that is still showing.
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || seen)
                continue;
            seen = true;
            for (QAbstractButton* button : box->buttons())
                answered.texts[box->standardButton(button)] = button->text().toStdString();
            // Clicking ends the box's modal loop, and with it the ShowMessageBox call below.
            box->button(click)->click();
        }
    });
    poll.start();
    // Ends a box that never came up the way the test expects, so the test fails instead of
    // waiting for ever.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(QMessageBox::NoButton);
    });
    limit.start(10000);
    // Blocks in the box's modal loop. Both timers fire inside that loop, which is how the poll
    // reaches a box that is already up.
    answered.result = ui::ShowMessageBox(nullptr, QMessageBox::Question, "正文", "提示", buttons);
    // nullopt when the poll never saw a visible box, for instance when the limit ended it first.
    if (!seen)
        return std::nullopt;
    return answered;
}

TEST(QtTextsTest, OurMessageBoxesNameTheirButtonsInChineseWhateverTheLocale) {
    for (const char* locale : {"C", "en_US", "de_DE", "zh_CN"}) {
        SCOPED_TRACE(locale);
        QtTranslations translations(locale);
        const bool english = std::string(locale) == "C" || std::string(locale) == "en_US";
        // Qt's own texts are English: there is nothing to translate them into for English.
        EXPECT_EQ(translations.Installed(), !english);
        if (english) {
            // What a box that is not ours shows here: the fault the names below guard against.
            QMessageBox plain(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(plain.button(QMessageBox::Yes)->text().toStdString(), "&Yes");
        }
        // Each button set in the table, the button to click, and the Chinese name expected for
        // every button shown; the result must equal the clicked button.
        const struct {
            QMessageBox::StandardButtons buttons;
            QMessageBox::StandardButton click;
            std::map<QMessageBox::StandardButton, std::string> texts;
        } cases[] = {
            {QMessageBox::Ok, QMessageBox::Ok, {{QMessageBox::Ok, "确定"}}},
            {QMessageBox::Yes | QMessageBox::No,
             QMessageBox::No,
             {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}}},
            {QMessageBox::Yes | QMessageBox::No,
             QMessageBox::Yes,
             {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}}},
            {QMessageBox::Ok | QMessageBox::Cancel,
             QMessageBox::Cancel,
             {{QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}}},
            {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
             QMessageBox::Cancel,
             {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}, {QMessageBox::Cancel, "取消"}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.texts.size());
            const std::optional<Answered> answered = ShowAndClick(c.buttons, c.click);
            ASSERT_TRUE(answered.has_value()) << "no box came up";
            EXPECT_EQ(answered->texts, c.texts);
            EXPECT_EQ(answered->result, c.click);
        }
    }
}

// True when any character falls in the CJK Unified Ideographs block, 0x4E00 to 0x9FFF.
bool HasChinese(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
}

TEST(QtTextsTest, QtsOwnTextsFollowTheInstalledTranslations) {
    // Qt's dialogs as they show without a desktop chooser of their own.
    auto texts = [] {
        QFileDialog dialog(nullptr, "选择剑三安装目录");
        // Uses Qt's own dialog rather than the desktop's, so its lookInLabel and buttonBox
        // children exist to be found.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Yes);
        return std::vector<std::string>{
            dialog.findChild<QLabel*>("lookInLabel")->text().toStdString(),
            dialog.findChild<QDialogButtonBox*>("buttonBox")
                ->button(QDialogButtonBox::Cancel)
                ->text()
                .toStdString(),
            box.button(QMessageBox::Yes)->text().toStdString(),
        };
    };
    const std::vector<std::string> english = texts();
    EXPECT_EQ(english, (std::vector<std::string>{"Look in:", "Cancel", "&Yes"}));
    {
        // This scope ends the translator before the last texts() call, which must then read
        // English again.
        QtTranslations chinese("zh_CN");
        ASSERT_TRUE(chinese.Installed()) << "Qt's translations are not installed";
        const std::vector<std::string> translated = texts();
        ASSERT_EQ(translated.size(), english.size());
        for (size_t i = 0; i < english.size(); ++i) {
            SCOPED_TRACE(english[i]);
            EXPECT_NE(translated[i], english[i]);
            EXPECT_TRUE(HasChinese(QString::fromStdString(translated[i]))) << translated[i];
        }
    }
    EXPECT_EQ(texts(), english) << "the translations went with their translator";
}

} // namespace
} // namespace zentavo::test
