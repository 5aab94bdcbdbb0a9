// Unpacking half of the zip helper: Unzip.
//
// Every entry is checked before anything is written: its name may not lead outside the
// destination, and each folder on the way is opened relative to the one before it without
// following symbolic links, so a link planted inside the destination cannot redirect a
// write. A file is written to a fresh temporary name in its folder and renamed over the
// target only once its data inflated cleanly and matched the stored size and CRC.
#include "net/ZipArchiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include <minizip/unzip.h>

#include "net/ZipInput.h"
#include "net/ZipNames.h"
#include "platform/DiskBudget.h"
#include "platform/FileIo.h"
#include "platform/WindowsPath.h"

namespace zentavo {

namespace fs = std::filesystem;
using namespace zipnames;

namespace {

constexpr unsigned long kFlagEncrypted = 0x01;

// Inflated data goes to the file in blocks of this size: a large package in 4 KB blocks was
// ten thousand writes for 40 MB. One block per Unzip call, on the heap.
constexpr std::size_t kUnpackBlock = 256 * 1024;

std::atomic<unsigned> g_tempCounter{0};

// Limits per archive against zip bombs, checked on the central directory before anything is
// written. minizip never inflates more than an entry's stored size, so the stored sizes bound
// what an archive can put on the disk, and entries that share or overlap their data are
// counted once each. The largest real archives are the maker's full add-on package (a few
// thousand files, some hundred megabytes unpacked) and a character's settings backup (a few
// megabytes); the limits are several times those.
constexpr ZPOS64_T kMaxUnpackedBytes = kMaxUnzipBytes; // 1 GiB in all
constexpr ZPOS64_T kMaxEntries = kMaxUnzipEntries;
// Scripts and settings files deflate to a tenth or so, images and sounds barely; an archive
// that unpacks to more than 100 times its own size is mostly made to do so. Small archives
// are let through whatever their ratio (a few megabytes of zeros harm nobody).
constexpr ZPOS64_T kMaxRatio = kMaxUnzipRatio;
constexpr ZPOS64_T kRatioFreeBytes = ZPOS64_T{64} << 20;

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Opens (creating when missing) the folder `name` inside `parent`; a symbolic link or
// anything that is not a folder fails.
int OpenChildFolder(int parent, const std::string& name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parent, name.c_str(), flags);
    }
    return fd;
}

// The destination folder and the folder of the last entry, kept open between entries so
// that an archive of many files in one folder walks the path once.
class Destination {
public:
    explicit Destination(fs::path root) : m_root(std::move(root)) {}
    ~Destination() {
        CloseFd(m_rootFd);
        CloseFd(m_folderFd);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    const fs::path& Root() const { return m_root; }

    // The open folder holding components [0, count), or -1.
    int Folder(const std::vector<std::string>& parts, std::size_t count) {
        const std::vector<std::string> wanted(parts.begin(), parts.begin() + count);
        if (m_folderFd >= 0 && wanted == m_folderParts)
            return m_folderFd;
        CloseFd(m_folderFd);
        if (m_rootFd < 0) {
            std::error_code ec;
            fs::create_directories(m_root, ec);
            m_rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_rootFd < 0)
                return -1;
        }
        int fd = ::dup(m_rootFd);
        for (const std::string& part : wanted) {
            if (fd < 0)
                return -1;
            const int child = OpenChildFolder(fd, part);
            CloseFd(fd);
            fd = child;
        }
        m_folderFd = fd;
        m_folderParts = wanted;
        return fd;
    }

private:
    fs::path m_root;
    int m_rootFd = -1;
    int m_folderFd = -1;
    std::vector<std::string> m_folderParts;
};

struct Entry {
    unz_file_info64 info{};
    std::string name; // UTF-8, as stored
    std::vector<std::string> parts;
    bool isFolder = false;
};

UnzipFailure ReadEntryHeader(unzFile zip, Entry& entry) {
    if (unzGetCurrentFileInfo64(zip, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return UnzipFailure::NotAnArchive;
    if (entry.info.size_filename == 0)
        return UnzipFailure::BadName;
    if (entry.info.size_filename > kMaxPathBytes)
        return UnzipFailure::PathTooLong;
    std::string raw(entry.info.size_filename, '\0');
    std::string extra(entry.info.size_file_extra, '\0');
    if (unzGetCurrentFileInfo64(zip, &entry.info, raw.data(), raw.size(), extra.data(),
                                extra.size(), nullptr, 0) != UNZ_OK)
        return UnzipFailure::NotAnArchive;
    std::optional<std::string> name =
        DecodeEntryName(raw, entry.info.flag, entry.info.version, extra);
    if (!name)
        return UnzipFailure::BadName;
    std::optional<std::vector<std::string>> parts = SafeComponents(*name);
    if (!parts)
        return UnzipFailure::BadName;
    entry.name = std::move(*name);
    entry.parts = std::move(*parts);
    const char last = entry.name.back();
    entry.isFolder = (entry.info.external_fa & kAttrFolder) != 0 || last == '/' || last == '\\';
    return UnzipFailure::None;
}

// Inflates the open entry into `fd`; succeeds only when the whole stored size arrived and
// its CRC matched. The free space below `root` was checked for the whole archive before the
// first entry; others may write to the same disk meanwhile, so it is looked at again every
// few megabytes, and a write that would cross the reserve fails the entry.
UnzipFailure CopyEntry(unzFile zip, const Entry& entry, int fd, std::vector<char>& buffer,
                       const fs::path& root) {
    ZPOS64_T total = 0;
    ZPOS64_T checkedUpTo = 0;
    for (;;) {
        const int got =
            unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0)
            return UnzipFailure::DamagedEntry;
        if (got == 0)
            break;
        if (total + static_cast<ZPOS64_T>(got) > checkedUpTo) {
            if (!platform::HasRoomFor(root, platform::kDiskCheckStepBytes))
                return UnzipFailure::NoSpace;
            checkedUpTo = total + platform::kDiskCheckStepBytes;
        }
        if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(got)))
            return UnzipFailure::CannotWrite;
        total += static_cast<ZPOS64_T>(got);
    }
    // minizip compares the CRC only once the stored size has been read in full, so a
    // stream that ends early has to be caught by its size.
    return total == entry.info.uncompressed_size ? UnzipFailure::None : UnzipFailure::DamagedEntry;
}

bool FinishFile(int fd, const Entry& entry) {
    if (entry.info.external_fa & kAttrReadOnly) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || ::fchmod(fd, st.st_mode & ~mode_t{0222}) != 0)
            return false;
    }
    const tm_unz& d = entry.info.tmu_date;
    const std::time_t when =
        FromDosFields({d.tm_sec, d.tm_min, d.tm_hour, d.tm_mday, d.tm_mon, d.tm_year});
    const timespec times[2] = {{when, 0}, {when, 0}};
    return ::futimens(fd, times) == 0;
}

UnzipFailure ExtractFile(unzFile zip, const Entry& entry, int folder, std::vector<char>& buffer,
                         const fs::path& root) {
    const std::string& target = entry.parts.back();
    struct stat st {};
    if (::fstatat(folder, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A folder is never replaced by a file, and a read-only file stays as it is.
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0))
            return UnzipFailure::CannotWrite;
    }

    static const pid_t pid = ::getpid();
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = ".zentavo-" + std::to_string(pid) + "-" + std::to_string(g_tempCounter++) + ".part";
        fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0 && errno != EEXIST)
            return UnzipFailure::CannotWrite;
    }
    if (fd < 0)
        return UnzipFailure::CannotWrite;

    UnzipFailure failure = UnzipFailure::DamagedEntry;
    if (unzOpenCurrentFile(zip) == UNZ_OK) {
        failure = CopyEntry(zip, entry, fd, buffer, root);
        // Reports UNZ_CRCERROR when the data does not match the stored CRC.
        if (unzCloseCurrentFile(zip) != UNZ_OK && failure == UnzipFailure::None)
            failure = UnzipFailure::DamagedEntry;
    }
    if (failure == UnzipFailure::None && !FinishFile(fd, entry))
        failure = UnzipFailure::CannotWrite;
    if (::close(fd) != 0 && failure == UnzipFailure::None)
        failure = UnzipFailure::CannotWrite;
    if (failure == UnzipFailure::None &&
        ::renameat(folder, temp.c_str(), folder, target.c_str()) != 0)
        failure = UnzipFailure::CannotWrite;
    if (failure != UnzipFailure::None)
        ::unlinkat(folder, temp.c_str(), 0);
    return failure;
}

UnzipFailure ExtractEntry(unzFile zip, Destination& destination, const UnzipOptions& options,
                          std::vector<char>& buffer) {
    Entry entry;
    if (const UnzipFailure failure = ReadEntryHeader(zip, entry); failure != UnzipFailure::None)
        return failure;
    if ((entry.info.flag & kFlagEncrypted) != 0)
        return UnzipFailure::Encrypted;
    if (options.choose) {
        switch (options.choose(entry.name, entry.isFolder)) {
        case UnzipChoice::Write:
            break;
        case UnzipChoice::Skip:
            return UnzipFailure::None;
        case UnzipChoice::Refuse:
            return UnzipFailure::Refused;
        }
    }
    std::string joined;
    for (const std::string& part : entry.parts)
        joined += "/" + part;
    if (!FitsPathLimit(platform::JoinWindowsPath(options.windowsDestination, joined)))
        return UnzipFailure::PathTooLong;
    if (entry.parts.empty()) // "./" and the like: the destination itself
        return entry.isFolder ? UnzipFailure::None : UnzipFailure::BadName;
    // A folder entry creates the folder itself as well, so empty folders survive a round
    // trip.
    if (entry.isFolder)
        return destination.Folder(entry.parts, entry.parts.size()) >= 0 ? UnzipFailure::None
                                                                        : UnzipFailure::CannotWrite;
    const int folder = destination.Folder(entry.parts, entry.parts.size() - 1);
    if (folder < 0)
        return UnzipFailure::CannotWrite;
    return ExtractFile(zip, entry, folder, buffer, destination.Root());
}

// minizip cannot open an archive whose end record sits at offset 0, which is exactly an
// archive with no entries: recognise that one record (signature, zero entries, nothing
// after its comment) here.
bool IsEmptyArchive(const fs::path& archive) {
    constexpr std::size_t kEndRecord = 22;
    const std::optional<std::string> bytes =
        platform::ReadFileLimited(archive, kEndRecord + 0xffff);
    if (!bytes || bytes->size() < kEndRecord)
        return false;
    auto le16 = [&](std::size_t at) {
        return static_cast<unsigned char>((*bytes)[at]) |
               (static_cast<unsigned>(static_cast<unsigned char>((*bytes)[at + 1])) << 8);
    };
    return bytes->compare(0, 4, "PK\x05\x06") == 0 && le16(8) == 0 && le16(10) == 0 &&
           le16(20) == bytes->size() - kEndRecord;
}

// The stored sizes of every entry against the limits above and the free space below the
// destination (keeping the disk's reserve, platform/DiskBudget.h), before the first entry is
// written: a failed check leaves the destination as it was. Leaves the archive at its first
// entry.
UnzipFailure WithinLimits(unzFile zip, const unz_global_info64& global, const fs::path& archive,
                          const fs::path& destination) {
    if (global.number_entry > kMaxEntries)
        return UnzipFailure::TooManyEntries;
    ZPOS64_T total = 0;
    int at = unzGoToFirstFile(zip);
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info{};
        if (at != UNZ_OK ||
            unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return UnzipFailure::NotAnArchive;
        if (info.uncompressed_size > kMaxUnpackedBytes - total)
            return UnzipFailure::TooLarge;
        total += info.uncompressed_size;
        if (i + 1 < global.number_entry)
            at = unzGoToNextFile(zip);
    }
    std::error_code ec;
    const std::uintmax_t packed = fs::file_size(archive, ec);
    if (ec)
        return UnzipFailure::NotAnArchive;
    if (total > kRatioFreeBytes && total / kMaxRatio > packed)
        return UnzipFailure::TooCompressed;
    // The free space of the destination's file system (or of its nearest existing parent,
    // when the destination is still to be made).
    if (!platform::HasRoomFor(destination, total))
        return UnzipFailure::NoSpace;
    return global.number_entry == 0 || unzGoToFirstFile(zip) == UNZ_OK ? UnzipFailure::None
                                                                       : UnzipFailure::NotAnArchive;
}

} // namespace

bool Unzip(const fs::path& archive, const fs::path& destination) {
    return Unzip(archive, destination, UnzipOptions{});
}

bool Unzip(const fs::path& archive, const fs::path& destination, const UnzipOptions& options) {
    UnzipFailure failure = UnzipFailure::None;
    return Unzip(archive, destination, options, failure);
}

bool Unzip(const fs::path& archive, const fs::path& destination, const UnzipOptions& given,
           UnzipFailure& failure) {
    UnzipOptions options = given;
    if (options.windowsDestination.empty())
        options.windowsDestination = platform::WindowsPathOf(destination);
    zlib_filefunc64_def io = zipinput::CachedReadFunctions();
    unzFile zip = unzOpen2_64(archive.c_str(), &io);
    if (zip == nullptr) {
        const bool empty = IsEmptyArchive(archive);
        failure = empty ? UnzipFailure::None : UnzipFailure::NotAnArchive;
        return empty;
    }
    unz_global_info64 global{};
    failure = unzGetGlobalInfo64(zip, &global) == UNZ_OK
                  ? WithinLimits(zip, global, archive, destination)
                  : UnzipFailure::NotAnArchive;
    Destination target(destination);
    std::vector<char> buffer(kUnpackBlock);
    for (ZPOS64_T i = 0; failure == UnzipFailure::None && i < global.number_entry; ++i) {
        failure = ExtractEntry(zip, target, options, buffer);
        if (failure == UnzipFailure::None && i + 1 < global.number_entry &&
            unzGoToNextFile(zip) != UNZ_OK)
            failure = UnzipFailure::NotAnArchive;
    }
    unzClose(zip);
    return failure == UnzipFailure::None;
}

std::string UnzipFailureText(UnzipFailure failure) {
    switch (failure) {
    case UnzipFailure::None:
        return "no failure";
    case UnzipFailure::NotAnArchive:
        return "it is not a zip archive or its directory is damaged";
    case UnzipFailure::TooManyEntries:
        return "it holds more than " + std::to_string(kMaxUnzipEntries) + " entries";
    case UnzipFailure::TooLarge:
        return "it would unpack to more than " + std::to_string(kMaxUnzipBytes >> 20) + " MB";
    case UnzipFailure::TooCompressed:
        return "it would unpack to more than " + std::to_string(kMaxUnzipRatio) +
               " times its own size";
    case UnzipFailure::NoSpace:
        return "not enough free disk space: it would unpack into the reserve of free space "
               "kept on the disk";
    case UnzipFailure::BadName:
        return "an entry's name leaves the folder, holds a control character or is not text";
    case UnzipFailure::PathTooLong:
        return "an entry's path is longer than Windows allows";
    case UnzipFailure::Encrypted:
        return "an entry is protected by a password";
    case UnzipFailure::DamagedEntry:
        return "an entry's data is damaged";
    case UnzipFailure::CannotWrite:
        return "a file or folder could not be written (read-only, or in the way)";
    case UnzipFailure::Refused:
        return "an entry was refused";
    }
    return "unknown failure";
}

} // namespace zentavo
