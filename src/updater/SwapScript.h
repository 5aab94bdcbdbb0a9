#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zentavo::updater {

// What the swap script does once the updater has staged every file.
struct SwapPlan {
    std::filesystem::path target;  // the program's folder (absolute)
    std::filesystem::path staging; // target/update, holding <name>.updatetmp per name
    std::vector<std::string> names; // safe relative names (SafeNames.h), in replacement order
    long programPid = 0;            // the program to wait for and end; 0: none
    std::string mainExe;            // safe relative name started at the end; empty: none
    std::string versionFile;        // safe relative name that receives `version`; empty: none
    std::string version;
};

// A /bin/sh script that waits for the program to end (about 3 s, then SIGTERM, 1 s, then
// SIGKILL), moves each staged file over its installed one with one rename, removes the
// staging folder with itself in it, and starts the program again. Every path is quoted as one
// shell word, so no name can reach the shell as code.
std::string SwapScriptText(const SwapPlan& plan);

} // namespace zentavo::updater
