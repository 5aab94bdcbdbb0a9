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

// The journal file in the staging folder that says a swap has begun moving files: while it is
// there, the install may be part old, part new, and only "swap.sh recover" puts it right.
inline constexpr const char* kSwapJournalBegun = "+begun";

// A /bin/sh script that waits for the program to end (about 3 s, then SIGTERM, 1 s, then
// SIGKILL), and then replaces the files all or nothing: it checks that no path passes through
// a link (if one does it moves nothing), writes the journal mark "+begun", keeps each
// installed file in staging/+old (a hard link; or notes in staging/+new that there was none)
// and moves the staged file over it with one rename, writes "+committed", removes the
// staging folder with itself in it, and starts the program again. Should a move fail, every
// installed file is put back and the folders it made go ("+abandoned"). Run as
// "swap.sh recover" after it was stopped anywhere, it finishes the swap (or its undoing) from
// the journal, without waiting for or starting anything; without "+begun" nothing has moved
// and the staging folder only goes. $ZENTAVO_SWAP_STOP_AFTER=N kills it right after its Nth
// change on disk (for tests). Every path is quoted as one shell word, so no name can reach
// the shell as code; names must be safe relative names (SafeNames.h), any other refuses the
// whole swap.
std::string SwapScriptText(const SwapPlan& plan);

} // namespace zentavo::updater
