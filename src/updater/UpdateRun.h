#pragma once

#include "updater/UpdaterArgs.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace zentavo::updater {

// Where a run reports to; called on the run's own thread.
class IUpdateSink {
public:
    virtual void OnStatus(const std::string& text) = 0;
    virtual void OnChangeLog(const std::string& log) = 0;
    virtual void OnProgress(int percent) = 0; // 0..100 over the whole download
    virtual void OnDebug(const std::string& line) = 0;

protected:
    ~IUpdateSink() = default;
};

enum class UpdateOutcome {
    UpToDate,  // nothing newer published; nothing changed
    Installed, // every file checked and swapped in; the release's program started
    Failed,    // nothing changed; the status says why
};

// Everything one update does — update.xml, the signed list, every download — ends within this
// time. A host that answers a byte now and then would otherwise hold the updater, the folder
// lock and the program waiting to be replaced for ever. Half an hour still fetches a release of
// 100 MB over a line of 64 kB/s; a release is a few megabytes.
inline constexpr std::chrono::seconds kUpdateTimeLimit{30 * 60};
// update.xml's servers tried, at most, for a signed file list: a description listing thousands
// would otherwise turn every update into thousands of requests.
inline constexpr size_t kMaxUpdateServers = 8;

struct UpdateRunOptions {
    UpdaterArgs args;
    std::filesystem::path target; // the program's folder
    long programPid = 0;          // the program to wait for; 0: none
    std::string publicKey;        // the release key (ReleaseSignature.h)
    std::chrono::seconds timeLimit = kUpdateTimeLimit;
};

// One update: update.xml, the signed file list, the downloads into target/update (streamed
// to files there, so memory stays small whatever a release's size), then the swap
// (FileSwap.h): the program is ended (programPid, asked for about 3 s, then made to), every
// staged file replaces its installed one all or nothing, and the release's signed main program
// is started again. Before all that, a swap that was stopped before its end is finished or
// undone from its journal, and a staging folder left without a begun swap goes. Any failure
// before the swap removes target/update and leaves the installed files as they were; a stopped
// swap that could not be put right refuses the update and stays. A list naming a path through
// a symbolic link inside the target (an existing folder or file of the path that is a link) is
// refused whole. `cancel` (may be null) stops a running download, never a begun swap.
UpdateOutcome RunUpdate(const UpdateRunOptions& options, IUpdateSink& sink,
                        const std::atomic<bool>* cancel = nullptr);

// The folder to update: $ZENTAVO_UPDATE_TARGET when set, else the folder of `ownExe`.
std::filesystem::path UpdateTargetFolder(const std::filesystem::path& ownExe);
// $ZENTAVO_UPDATE_PID when it is a positive number, else 0.
long UpdateProgramPid();
// kUpdateTimeLimit, or $ZENTAVO_UPDATE_TIME_LIMIT seconds when that is a shorter positive
// number (it never lengthens the limit).
std::chrono::seconds UpdateTimeLimit();

} // namespace zentavo::updater
