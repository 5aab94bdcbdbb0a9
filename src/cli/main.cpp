#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "net/HttpClient.h"
#include "platform/Interrupt.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    zentavo::platform::InstallInterruptHandlers();
    zentavo::HttpGlobalInit();
    int code = zentavo::cli::RunCli(args, std::cout, std::cerr);
    zentavo::HttpGlobalCleanup();
    // An interrupted command has already cleaned up after itself on its failure path; the
    // exit code says which signal ended it, as a shell expects (128 + signal number).
    if (const int signal = zentavo::platform::InterruptSignal()) {
        std::cerr << "zentavo-cli: interrupted\n";
        code = 128 + signal;
    }
    return code;
}
