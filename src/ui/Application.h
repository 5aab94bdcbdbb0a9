#pragma once

class QApplication;
class QCoreApplication;
class QLocale;
class QTranslator;

namespace zentavo::ui {

// The program's start and end around the main window: one instance per user, the window
// with the process-wide engine and account, the licence, the event loop. Returns the exit
// code of the path that ended the program.
int RunApplication(QApplication& app);

// Installs Qt's own translations (the standard buttons, the file dialog) for `locale` from
// the folder Qt's translations are installed in. Returns the translator, owned by `app`, or
// nullptr when Qt has no translation for that language.
QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale);

// What a process must set before its QApplication exists for the web page to work.
void PrepareApplication();

} // namespace zentavo::ui
