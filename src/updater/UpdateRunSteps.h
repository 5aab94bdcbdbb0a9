#pragma once

// The self-updater's run, shared by its two halves: UpdateRun.cpp keeps the order of the
// steps, the swap and the program's start; UpdateStaging.cpp fetches, checks and stages the
// files. Internal to src/updater.

#include "net/HttpClient.h"
#include "updater/SafeNames.h"
#include "updater/UpdateDescription.h"
#include "updater/UpdateRun.h"
#include "updater/UpdaterTexts.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zentavo::updater::runsteps {

namespace fs = std::filesystem;

// Larger than any file the program ships; a bigger answer is not ours. Downloads go straight
// to files under update/, so this bounds the disk they take, never the updater's memory.
constexpr std::uintmax_t kMaxDownloadBytes = 512u * 1024 * 1024;
// The update description, the file list and its signature are a few kilobytes each.
constexpr std::uintmax_t kMaxDocumentBytes = 4u << 20;

using Clock = std::chrono::steady_clock;

// The first part of `name` (joined below `folder`) that exists as a symbolic link; empty when
// none does. A move or write to such a path would land wherever the link points.
std::string LinkedPart(const fs::path& folder, const std::string& name);

class Run {
public:
    Run(const UpdateRunOptions& options, IUpdateSink& sink, const std::atomic<bool>* cancel)
        : m_opt(options), m_sink(sink), m_cancel(cancel),
          m_staging(options.target / kStagingFolderName),
          m_deadline(Clock::now() + options.timeLimit) {}

    UpdateOutcome Go();

private:
    void Debug(const std::string& line) {
        if (m_opt.args.debug)
            m_sink.OnDebug(line);
    }
    UpdateOutcome Fail(const std::string& why, const char* text = kDownloadFailedText);
    void RecoverStoppedSwap();
    bool SwapUnfinished() const;
    void StartProgram();
    // Whether a request may still be made: not cancelled, and within the update's time.
    bool MayRequest(const std::string& url);
    std::optional<std::string> Download(const std::string& url, std::uintmax_t maxBytes,
                                        IXFerinfo* progress = nullptr);
    bool DownloadToFile(const std::string& url, const fs::path& file, IXFerinfo* progress);
    std::optional<FileList> SignedList(const UpdateServer& server,
                                       const UpdateDescription& description);
    bool StageSingleFile(const UpdateServer& server, const FileListEntry& entry, size_t index,
                         size_t count);
    bool StagePackage(const UpdateServer& server, const FileListEntry& entry, size_t index,
                      size_t count);
    bool StageBytesFrom(const fs::path& unpacked, const std::string& name);
    std::optional<fs::path> FetchZip(const std::string& url, const std::string& hash,
                                     const std::string& what, IXFerinfo* progress);
    bool Unpack(const fs::path& zip, const fs::path& into);

    const UpdateRunOptions& m_opt;
    IUpdateSink& m_sink;
    const std::atomic<bool>* m_cancel;
    fs::path m_staging;
    Clock::time_point m_deadline;
    HttpClient m_http;
    std::vector<std::string> m_staged;
    std::set<std::string> m_stagedNames;
    std::string m_mainExe;
    int m_unpackCount = 0;
    // Set when a download or an unpack stopped at the disk's reserve: said instead of the
    // plain failure, since the player has to make room.
    std::optional<std::string> m_lackedRoom;
};

} // namespace zentavo::updater::runsteps
