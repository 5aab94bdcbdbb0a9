// Fetching the update's documents and files within the run's time, checking them and
// moving them into the staging folder; the swap that puts them in place is UpdateRun.cpp's.
#include "updater/UpdateRunSteps.h"

#include "net/ZipArchiver.h"
#include "platform/DiskBudget.h"
#include "platform/FileOps.h"
#include "platform/ReleaseVersion.h"
#include "updater/ReleaseSignature.h"
#include "updater/SafeNames.h"

#include <sys/stat.h>

#include <chrono>
#include <utility>
#include <vector>

namespace zentavo::updater::runsteps {

namespace {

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

} // namespace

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

} // namespace zentavo::updater::runsteps
