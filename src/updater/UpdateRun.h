#pragma once

#include "updater/UpdaterArgs.h"

#include <atomic>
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
    UpToDate,     // nothing newer published; nothing changed
    SwapStarted,  // every file staged and checked; the swap script runs
    Failed,       // nothing changed; the status says why
};

struct UpdateRunOptions {
    UpdaterArgs args;
    std::filesystem::path target; // the program's folder
    long programPid = 0;           // the program to wait for; 0: none
    std::string publicKey;         // the release key (ReleaseSignature.h)
};

// One update: update.xml, the signed file list, the downloads into target/update, the swap
// script. Any failure before the script starts removes target/update and leaves the
// installed files as they were. `cancel` (may be null) stops a running download.
UpdateOutcome RunUpdate(const UpdateRunOptions& options, IUpdateSink& sink,
                        const std::atomic<bool>* cancel = nullptr);

// The folder to update: $ZENTAVO_UPDATE_TARGET when set, else the folder of `ownExe`.
std::filesystem::path UpdateTargetFolder(const std::filesystem::path& ownExe);
// $ZENTAVO_UPDATE_PID when it is a positive number, else 0.
long UpdateProgramPid();

} // namespace zentavo::updater
