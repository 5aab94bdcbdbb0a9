#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zentavo::updater {

// The swap puts the files staged in the program's folder (update/<name>.updatetmp) in place,
// all or nothing, with a journal in the staging folder beside them ('+' starts no staged name):
//   "+plan"       the names to replace, one per line, in order; written before anything moves
//   "+begun"      once the first installed file may have been replaced
//   "+old/NAME"   the installed file NAME as it was (a second hard link, or a copy)
//   "+new/NAME"   NAME had no installed file
//   "+newdirs"    the first folder of each path that the swap made
//   "+committed"  every new file is in place
//   "+abandoned"  a move failed and the swap undoes itself
// Every path below the program's folder is opened one folder at a time without following a
// link (O_NOFOLLOW on each part, each held open while the next is opened), and each file is
// replaced with one renameat(2), so at every moment it is the old file or the new one, whole.
inline constexpr const char* kSwapPlanFile = "+plan";
inline constexpr const char* kSwapJournalBegun = "+begun";

enum class SwapEnd {
    Nothing,    // no swap was begun here; nothing moved
    Committed,  // every new file is in place
    Undone,     // a move failed (or a name was refused) and every installed file is as it was
    Busy,       // another updater holds the folder
    Unfinished, // the journal could not be carried out; it stays for the next try
};

// Ends the program being replaced (pid; 0: none): about three seconds for it to end by itself,
// then SIGTERM and a second more, then SIGKILL.
void EndProgram(long pid);

// Writes "+plan" into `staging` (one name per line) through a temporary file, flushed to disk.
bool WriteSwapPlan(const std::filesystem::path& staging, const std::vector<std::string>& names);

// Carries out the plan in target/update, begun now or resumed from its journal: checks first
// that every name is a safe relative name and that no part of its path below `target` is a
// link (any of that refuses the whole swap before anything moves), then replaces the files in
// order, and on a failed move puts back every file replaced so far and removes the folders
// it made. Once ended either way, the staging folder goes ("+begun" first). The caller holds
// the folder's lock. $ZENTAVO_SWAP_STOP_AFTER=N kills the process right after its Nth change
// on disk (for tests: a swap stopped at any point).
SwapEnd SwapStagedFiles(const std::filesystem::path& target, std::string* why = nullptr);

// Puts right a swap that was stopped (the process killed, the machine turned off): when the
// journal says one was begun, finishes it or finishes undoing it, so the install is wholly the
// old release or wholly the new one. Takes the folder's lock, and leaves everything alone when
// another updater holds it. When `removeLeftovers`, a staging folder without a begun swap (a
// download that never got as far) is removed too; otherwise it is left for the updater.
SwapEnd FinishStoppedSwap(const std::filesystem::path& target, bool removeLeftovers,
                          std::string* why = nullptr);

} // namespace zentavo::updater
