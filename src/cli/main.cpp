#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "net/HttpClient.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    zentavo::HttpGlobalInit();
    const int code = zentavo::cli::RunCli(args, std::cout, std::cerr);
    zentavo::HttpGlobalCleanup();
    return code;
}
