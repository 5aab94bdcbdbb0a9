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
    // exit code says which signal ended it, as a shell expects (128 + signal number). A
    // command that completed all the same (the signal came after its work, or during a step
    // that is never cut short, such as placing restored files) says so, with 0.
    const int signal = zentavo::platform::InterruptSignal();
    if (signal != 0 && code != zentavo::cli::kExitOk) {
        std::cerr << "zentavo-cli: interrupted\n";
        code = 128 + signal;
    }
    return code;
}
