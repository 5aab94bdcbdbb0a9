#pragma once

class QApplication;

namespace zentavo::ui {

// The program's start and end around the main window: one instance per user, the window
// with the process-wide engine and account, the licence, the event loop. Returns the exit
// code of the path that ended the program.
int RunApplication(QApplication& app);

// What a process must set before its QApplication exists for the web page to work.
void PrepareApplication();

} // namespace zentavo::ui
