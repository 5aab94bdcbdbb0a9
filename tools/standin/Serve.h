#pragma once

#include "Faults.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zentavo::standin {

struct ServeOptions {
    std::filesystem::path data;
    std::filesystem::path sample;
    bool seed = true;
    int port = 0; // 0: free ports; N: maker N, api N+1, api-tls N+2, content N+3, web N+4
    std::filesystem::path envFile;
    bool printEnv = false;
    std::string consumerKey;
    std::string consumerSecret;
    std::string appName;
    std::string updateVersion;
    std::string serverList = "full";
    std::vector<FaultRule> faults;
    int stallSeconds = 120;
    int delayMs = 0;               // every answer waits this long, as over a long line
    bool downloadRedirect = false; // download_file answers with a 302 to a one-time link
    bool quiet = false;            // report only what was left out of the mirrors
};

// Runs the five hosts until SIGINT or SIGTERM. Returns the process exit code.
int Serve(const ServeOptions& options);

} // namespace zentavo::standin
