#include "updater/UpdateRun.h"

#include "net/HttpClient.h"
#include "net/ZipArchiver.h"
#include "platform/DiskBudget.h"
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
#include "updater/UpdaterTexts.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace zentavo::updater {

namespace fs = std::filesystem;

namespace {

// Larger than any file the program ships; a bigger answer is not ours. Downloads go straight
// to files under update/, so this bounds the disk they take, never the updater's memory.
constexpr std::uintmax_t kMaxDownloadBytes = 512u * 1024 * 1024;
// The update description, the file list and its signature are a few kilobytes each.
constexpr std::uintmax_t kMaxDocumentBytes = 4u << 20;

// Download progress of one file turned into the run's overall percentage.
class FileProgress final : public IXFerinfo {
public:
    FileProgress(IUpdateSink& sink, const std::atomic<bool>* cancel, size_t index, size_t count)
        : m_sink(sink), m_cancel(cancel), m_index(index), m_count(count) {}

    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t, std::int64_t) override {
        if (m_cancel && m_cancel->load())
            return 1;
        const int file = PercentOf(dlNow, dlTotal);
        if (file >= 0 && m_count > 0)
            m_sink.OnProgress(
                static_cast<int>((m_index * 100 + static_cast<size_t>(file)) / m_count));
        return 0;
    }

private:
    IUpdateSink& m_sink;
    const std::atomic<bool>* m_cancel;
    size_t m_index;
    size_t m_count;
};

using Clock = std::chrono::steady_clock;

// Ends a transfer once the update's time is up, whether bytes arrive or not (libcurl asks
// about once a second even while it waits), then asks the file's own progress.
class DeadlineProgress final : public IXFerinfo {
public:
    DeadlineProgress(Clock::time_point deadline, IXFerinfo* inner)
        : m_deadline(deadline), m_inner(inner) {}

    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                   std::int64_t ulNow) override {
        if (Clock::now() >= m_deadline)
            return 1;
        return m_inner ? m_inner->OnXferInfo(dlTotal, dlNow, ulTotal, ulNow) : 0;
    }

private:
    Clock::time_point m_deadline;
    IXFerinfo* m_inner;
};

// The first part of `name` (joined below `folder`) that exists as a symbolic link; empty when
// none does. A move or write to such a path would land wherever the link points.
std::string LinkedPart(const fs::path& folder, const std::string& name) {
    fs::path path = folder;
    std::string part;
    for (const auto& piece : fs::path(name)) {
        path /= piece;
        part += (part.empty() ? "" : "/") + piece.string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return {}; // nothing below a missing part exists either
        if (S_ISLNK(st.st_mode))
            return part;
    }
    return {};
}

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

UpdateOutcome Run::Fail(const std::string& why, const char* text) {
    Debug("failed: " + why);
    if (Clock::now() >= m_deadline)
        Debug("the update's time limit of " + std::to_string(m_opt.timeLimit.count()) + " s is up");
    platform::DeleteTree(m_staging);
    m_sink.OnStatus(text);
    return UpdateOutcome::Failed;
}

bool Run::MayRequest(const std::string& url) {
    if (m_cancel && m_cancel->load())
        return false;
    if (Clock::now() >= m_deadline) {
        Debug("GET " + url + " not made: the update's time is up");
        return false;
    }
    return true;
}

std::optional<std::string> Run::Download(const std::string& url, std::uintmax_t maxBytes,
                                         IXFerinfo* progress) {
    if (!MayRequest(url))
        return std::nullopt;
    DeadlineProgress deadline(m_deadline, progress);
    std::string body;
    const int code = m_http.Get(url, body, maxBytes, &deadline);
    const long status = m_http.LastResponseCode();
    Debug("GET " + url + " -> " + std::to_string(code) + " HTTP " + std::to_string(status) + ", " +
          std::to_string(body.size()) + " bytes");
    if (!m_http.Delivered(code))
        return std::nullopt;
    return body;
}

// The list the update is made of, when its signature is good and what it signs makes sense:
// a release newer than the running one, the one update.xml announced, not yet expired.
std::optional<FileList> Run::SignedList(const UpdateServer& server,
                                        const UpdateDescription& description) {
    const auto list = Download(server.addr + "filelist.xml", kMaxDocumentBytes);
    const auto signature =
        list ? Download(server.addr + "filelist.xml.sig", kMaxDocumentBytes) : std::nullopt;
    if (!signature)
        return std::nullopt;
    std::string error;
    if (!VerifyReleaseSignature(*list, *signature, m_opt.publicKey, &error)) {
        Debug(server.addr + "filelist.xml: " + error);
        return std::nullopt;
    }
    auto parsed = ParseFileList(*list, &error);
    if (!parsed) {
        Debug(server.addr + "filelist.xml refused: " + error);
        return std::nullopt;
    }
    const auto refuse = [&](const std::string& why) -> std::optional<FileList> {
        Debug(server.addr + "filelist.xml refused: " + why);
        return std::nullopt;
    };
    if (!platform::IsNewerRelease(parsed->version, m_opt.args.versionNumber))
        return refuse("signed version " + parsed->version + " is not newer than " +
                      m_opt.args.version);
    if (!platform::IsSameRelease(parsed->version, description.version))
        return refuse("signed version " + parsed->version + ", update.xml says " +
                      description.version);
    if (!m_opt.args.targetVersion.empty() &&
        !platform::IsSameRelease(parsed->version, m_opt.args.targetVersion))
        return refuse("signed version " + parsed->version + ", wanted " + m_opt.args.targetVersion);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    if (parsed->expires <= now)
        return refuse("the signed list expired " + std::to_string(now - parsed->expires) +
                      " s ago");
    return parsed;
}

// Streams the body into `file` as it arrives: a release of any size takes disk, not memory.
bool Run::DownloadToFile(const std::string& url, const fs::path& file, IXFerinfo* progress) {
    if (!MayRequest(url))
        return false;
    DeadlineProgress deadline(m_deadline, progress);
    const int code = m_http.GetToFile(url, file, kMaxDownloadBytes, &deadline);
    const long status = m_http.LastResponseCode();
    std::error_code ec;
    const std::uintmax_t size = code == 0 ? fs::file_size(file, ec) : 0;
    Debug("GET " + url + " -> " + std::to_string(code) + " HTTP " + std::to_string(status) + ", " +
          std::to_string(size) + " bytes");
    if (!m_http.Delivered(code)) {
        if (m_http.LastLackedDiskRoom())
            m_lackedRoom = platform::NoRoomText(file.parent_path());
        platform::DeleteTree(file);
        return false;
    }
    return true;
}

// Downloads a zip into update/ and checks it against `hash`; the zip's path when it matches.
std::optional<fs::path> Run::FetchZip(const std::string& url, const std::string& hash,
                                      const std::string& what, IXFerinfo* progress) {
    const fs::path zip = m_staging / (".download-" + std::to_string(m_unpackCount) + ".zip");
    if (!DownloadToFile(url, zip, progress))
        return std::nullopt;
    if (FileSha256Hex(zip) != hash) {
        Debug(what);
        platform::DeleteTree(zip);
        return std::nullopt;
    }
    return zip;
}

bool Run::Unpack(const fs::path& zip, const fs::path& into) {
    UnzipOptions options;
    // These files are not the game's: only the entries' own names are limited.
    options.windowsDestination = "C:\\Zentavo";
    UnzipFailure failure = UnzipFailure::None;
    const bool ok = Unzip(zip, into, options, failure);
    platform::DeleteTree(zip);
    if (failure == UnzipFailure::NoSpace)
        m_lackedRoom = platform::NoRoomText(into);
    return ok;
}

// Moves an unpacked, checked file to its staged name.
bool Run::StageBytesFrom(const fs::path& unpacked, const std::string& name) {
    if (!m_stagedNames.insert(name).second) {
        Debug(name + " comes twice");
        return false;
    }
    if (const std::string link = LinkedPart(m_opt.target, name); !link.empty()) {
        Debug(name + " goes through the link " + link);
        return false;
    }
    const fs::path staged = m_staging / (name + kStagingSuffix);
    std::error_code ec;
    fs::create_directories(staged.parent_path(), ec);
    fs::rename(unpacked, staged, ec);
    if (ec) {
        Debug("cannot stage " + name + ": " + ec.message());
        return false;
    }
    // The new file keeps the installed one's permissions (the execute bit above all); a new
    // file is executable only when it is the program itself.
    struct stat installed {};
    mode_t mode = 0644;
    if (::stat((m_opt.target / name).c_str(), &installed) == 0 && S_ISREG(installed.st_mode))
        mode = installed.st_mode & 07777;
    else if (name == m_mainExe)
        mode = 0755;
    ::chmod(staged.c_str(), mode);
    m_staged.push_back(name);
    return true;
}

bool Run::StageSingleFile(const UpdateServer& server, const FileListEntry& entry, size_t index,
                          size_t count) {
    FileProgress progress(m_sink, m_cancel, index, count);
    const auto zip = FetchZip(server.addr + entry.name + ".zip", entry.packHash,
                              entry.name + ".zip does not match its PackHash", &progress);
    if (!zip)
        return false;
    const fs::path into = m_staging / (".unpack-" + std::to_string(m_unpackCount++));
    if (!Unpack(*zip, into))
        return false;
    const std::string leaf = fs::path(entry.name).filename().string();
    const fs::path unpacked = into / leaf;
    std::error_code ec;
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(into, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        ++entries;
    if (ec || entries != 1 || !fs::is_regular_file(fs::symlink_status(unpacked, ec))) {
        Debug(entry.name + ".zip does not hold exactly the file " + leaf);
        return false;
    }
    if (FileSha256Hex(unpacked) != entry.hash) {
        Debug(entry.name + " does not match its Hash");
        return false;
    }
    const bool ok = StageBytesFrom(unpacked, entry.name);
    platform::DeleteTree(into);
    return ok;
}

bool Run::StagePackage(const UpdateServer& server, const FileListEntry& entry, size_t index,
                       size_t count) {
    FileProgress progress(m_sink, m_cancel, index, count);
    // A PackHash, when given, must be the same as Hash: both are the zip's.
    if (!entry.packHash.empty() && entry.packHash != entry.hash) {
        Debug(entry.name + " does not match its Hash");
        return false;
    }
    const auto zip = FetchZip(server.addr + entry.name, entry.hash,
                              entry.name + " does not match its Hash", &progress);
    if (!zip)
        return false;
    const fs::path into = m_staging / (".unpack-" + std::to_string(m_unpackCount++));
    if (!Unpack(*zip, into))
        return false;
    std::error_code ec;
    std::vector<std::pair<fs::path, std::string>> files;
    for (auto it = fs::recursive_directory_iterator(into, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (fs::is_directory(status))
            continue;
        const std::string rel = fs::relative(it->path(), into, ec).generic_string();
        if (!fs::is_regular_file(status) || !IsSafeRelativeName(rel)) {
            Debug(entry.name + " holds an unsafe entry " + rel);
            return false;
        }
        files.emplace_back(it->path(), rel);
    }
    if (ec)
        return false;
    for (const auto& [path, rel] : files) {
        // A file the package holds as it is installed already needs no swap.
        if (FileSha256Hex(path) == FileSha256Hex(m_opt.target / rel))
            continue;
        if (!StageBytesFrom(path, rel))
            return false;
    }
    platform::DeleteTree(into);
    return true;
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

} // namespace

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
