#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>

#include "net/HttpClient.h"
#include "ui/Application.h"

// Each test runs in a process of its own (ctest), with one QApplication for it.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The web engine refuses root without this; a normal user keeps the sandbox.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    zentavo::ui::PrepareApplication();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    zentavo::HttpGlobalInit();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    zentavo::HttpGlobalCleanup();
    return result;
}
