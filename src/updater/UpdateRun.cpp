// The run's order of steps, the swap and the program's start; fetching and staging the
// files is UpdateStaging.cpp's.
#include "updater/UpdateRun.h"

#include "platform/EnvNumber.h"
#include "platform/FileIo.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/Process.h"
#include "platform/ReleaseVersion.h"
#include "updater/FileSwap.h"
#include "updater/ReleaseSignature.h"
#include "updater/SafeNames.h"
#include "updater/UpdateDescription.h"
#include "updater/UpdateRunSteps.h"
#include "updater/UpdaterTexts.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zentavo::updater {

namespace fs = std::filesystem;

namespace runsteps {

UpdateOutcome Run::Fail(const std::string& why, const char* text) {
    Debug("failed: " + why);
    if (Clock::now() >= m_deadline)
        Debug("the update's time limit of " + std::to_string(m_opt.timeLimit.count()) + " s is up");
    platform::DeleteTree(m_staging);
    m_sink.OnStatus(text);
    return UpdateOutcome::Failed;
}

// A swap that was stopped before its end (the updater killed, the machine turned off) is
// finished or undone from its journal, so the install is then wholly the old release or wholly
// the new one. What else is left in update/ is a download that never got as far as a swap,
// and goes.
void Run::RecoverStoppedSwap() {
    std::string why;
    const SwapEnd end = FinishStoppedSwap(m_opt.target, true, &why);
    if (end == SwapEnd::Committed)
        Debug("finished the swap that was stopped");
    else if (end == SwapEnd::Undone)
        Debug("undid the swap that was stopped" + (why.empty() ? "" : ": " + why));
    else if (end == SwapEnd::Unfinished)
        Debug("the stopped swap cannot be finished: " + why);
}

bool Run::SwapUnfinished() const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(m_staging / kSwapJournalBegun, ec));
}

// Starts the release's program again from its folder, unless its path passes through a link.
void Run::StartProgram() {
    if (m_mainExe.empty() || !IsSafeRelativeName(m_mainExe) ||
        !LinkedPart(m_opt.target, m_mainExe).empty())
        return;
    std::error_code ec;
    const fs::path program = fs::absolute(m_opt.target, ec) / m_mainExe;
    if (!fs::is_regular_file(fs::symlink_status(program, ec)))
        return;
    // The updater's own settings are not the program's.
    for (const char* name :
         {"ZENTAVO_UPDATE_TARGET", "ZENTAVO_UPDATE_PID", "ZENTAVO_SWAP_STOP_AFTER"})
        ::unsetenv(name);
    platform::ProcessSpec spec;
    spec.program = program;
    spec.workingDir = program.parent_path();
    if (!platform::StartDetached(spec))
        Debug("cannot start " + program.string());
}

UpdateOutcome Run::Go() {
    RecoverStoppedSwap();
    m_sink.OnStatus(kCheckingText);
    m_sink.OnProgress(0);
    const auto xml = Download(m_opt.args.url, kMaxDocumentBytes);
    const auto description = xml ? ParseUpdateDescription(*xml) : std::nullopt;
    if (!description) {
        Debug("no usable update description at " + m_opt.args.url);
        m_sink.OnStatus(kDownloadFailedText);
        return UpdateOutcome::Failed;
    }
    m_sink.OnChangeLog(description->log);
    if (!m_opt.args.targetVersion.empty() &&
        !platform::IsSameRelease(description->version, m_opt.args.targetVersion)) {
        Debug("published " + description->version + ", wanted " + m_opt.args.targetVersion);
        m_sink.OnStatus(kWrongVersionText);
        return UpdateOutcome::Failed;
    }
    if (!platform::IsNewerRelease(description->version, m_opt.args.versionNumber)) {
        m_sink.OnStatus(kUpToDateText);
        m_sink.OnProgress(100);
        return UpdateOutcome::UpToDate;
    }
    m_sink.OnStatus(kNewerText);

    // One updater per folder: a second one would stage into the same update/ folder.
    std::error_code ec;
    if (!fs::is_directory(m_opt.target, ec)) {
        m_sink.OnStatus(kDownloadFailedText);
        return UpdateOutcome::Failed;
    }
    const auto lock = platform::FolderLock::TryLock(m_opt.target);
    if (!lock) {
        m_sink.OnStatus(kBusyText);
        return UpdateOutcome::Failed;
    }
    // The staging folder is ours, but a link in its place is not: leave it and everything else.
    if (!LinkedPart(m_opt.target, kStagingFolderName).empty()) {
        Debug("failed: " + m_staging.string() + " is a link");
        m_sink.OnStatus(kDownloadFailedText);
        return UpdateOutcome::Failed;
    }
    if (SwapUnfinished()) {
        Debug("failed: the swap in " + m_staging.string() + " could not be finished");
        m_sink.OnStatus(kDownloadFailedText);
        return UpdateOutcome::Failed;
    }
    platform::DeleteTree(m_staging);
    fs::create_directories(m_staging, ec);
    if (ec)
        return Fail("cannot create " + m_staging.string());

    std::optional<FileList> list;
    const UpdateServer* server = nullptr;
    if (description->servers.size() > kMaxUpdateServers)
        Debug("only the first " + std::to_string(kMaxUpdateServers) + " of " +
              std::to_string(description->servers.size()) + " servers are tried");
    for (size_t i = 0; i < description->servers.size() && i < kMaxUpdateServers; ++i) {
        const UpdateServer& candidate = description->servers[i];
        list = SignedList(candidate, *description);
        if (list) {
            server = &candidate;
            break;
        }
    }
    if (!list)
        return Fail("no server gave a correctly signed file list");
    // Only the signed list names the program started afterwards; update.xml's MainExe is
    // shown nowhere and decides nothing.
    m_mainExe = list->mainExe;
    const std::vector<FileListEntry>* entries = &list->files;
    // Nothing is written or moved through a link: one listed path through a link inside the
    // folder refuses the whole update before anything is fetched.
    std::vector<std::string> paths;
    for (const auto& entry : *entries)
        paths.push_back(entry.name);
    if (!m_opt.args.versionFile.empty())
        paths.push_back(m_opt.args.versionFile);
    paths.push_back(m_mainExe);
    for (const auto& path : paths) {
        if (const std::string link = LinkedPart(m_opt.target, path); !link.empty())
            return Fail(path + " goes through the link " + link);
    }

    std::vector<const FileListEntry*> wanted;
    for (const auto& entry : *entries) {
        if (entry.type == FileType::ZipSingleFile &&
            FileSha256Hex(m_opt.target / entry.name) == entry.hash) {
            Debug(entry.name + " is up to date");
            continue;
        }
        wanted.push_back(&entry);
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        const FileListEntry& entry = *wanted[i];
        m_sink.OnStatus(kDownloadingText + entry.name);
        const bool ok = entry.type == FileType::ZipSingleFile
                            ? StageSingleFile(*server, entry, i, wanted.size())
                            : StagePackage(*server, entry, i, wanted.size());
        if (!ok && m_lackedRoom)
            return Fail(*m_lackedRoom, m_lackedRoom->c_str());
        if (!ok)
            return Fail("cannot stage " + entry.name);
    }
    m_sink.OnProgress(100);

    // The version file is written like every other file: staged, then swapped.
    std::vector<std::string> names = m_staged;
    if (!m_opt.args.versionFile.empty()) {
        if (!IsSafeRelativeName(m_opt.args.versionFile))
            return Fail("unsafe versionfile " + m_opt.args.versionFile);
        std::string error;
        if (!platform::SaveFileAtomic(m_staging / (m_opt.args.versionFile + kStagingSuffix),
                                      list->version + "\n", &error))
            return Fail(error);
        if (std::find(names.begin(), names.end(), m_opt.args.versionFile) == names.end())
            names.push_back(m_opt.args.versionFile);
    }
    if (!WriteSwapPlan(m_staging, names))
        return Fail("cannot write the swap's plan");
    m_sink.OnStatus(kSwappingText);
    EndProgram(m_opt.programPid);
    std::string why;
    const SwapEnd end = SwapStagedFiles(m_opt.target, &why);
    Debug("swap of " + std::to_string(names.size()) +
          " files: " + (end == SwapEnd::Committed ? std::string("done") : why));
    // The program was ended for the swap: it starts again, new or, after an undone swap, old.
    StartProgram();
    if (end == SwapEnd::Committed)
        return UpdateOutcome::Installed;
    if (end == SwapEnd::Unfinished) {
        // Its journal stays: the next start of the updater or of the program finishes it.
        m_sink.OnStatus(kDownloadFailedText);
        return UpdateOutcome::Failed;
    }
    return Fail("the swap was undone: " + why);
}

} // namespace runsteps

using runsteps::Run;

UpdateOutcome RunUpdate(const UpdateRunOptions& options, IUpdateSink& sink,
                        const std::atomic<bool>* cancel) {
    Run run(options, sink, cancel);
    return run.Go();
}

fs::path UpdateTargetFolder(const fs::path& ownExe) {
    if (const char* target = std::getenv("ZENTAVO_UPDATE_TARGET"); target && *target)
        return fs::path(target);
    return ownExe.parent_path();
}

std::chrono::seconds UpdateTimeLimit() {
    const long seconds = platform::PositiveNumberFromEnv("ZENTAVO_UPDATE_TIME_LIMIT");
    if (seconds <= 0 || seconds >= kUpdateTimeLimit.count())
        return kUpdateTimeLimit;
    return std::chrono::seconds(seconds);
}

long UpdateProgramPid() {
    return platform::PositiveNumberFromEnv("ZENTAVO_UPDATE_PID");
}

} // namespace zentavo::updater
