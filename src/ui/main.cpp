/*
 * Prepares the application before QApplication exists, then runs it between the HTTP global set-up
 * and clean-up.
 */
#include <QApplication>

#include "net/HttpClient.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
    zentavo::ui::PrepareApplication();
    QApplication app(argc, argv);
    zentavo::HttpGlobalInit();
    const int code = zentavo::ui::RunApplication(app);
    zentavo::HttpGlobalCleanup();
    return code;
}
