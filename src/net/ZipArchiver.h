#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace zentavo {

// Zip packing and unpacking over minizip. Entry names are UTF-8 inside the program; they are
// written in the legacy code page (GBK) without the UTF-8 flag, and read as GBK unless an
// entry carries the UTF-8 flag. "\" inside an entry name is a folder separator.
// The archive's own path is never limited: archives live in our own working folders.

using ZipHandle = void*; // minizip zipFile

// Creates (or empties) the archive, creating missing parent folders. nullptr on failure.
ZipHandle ZipCreate(const std::filesystem::path& archive);

// Adds one entry named `entryName` from `source` (a file, or a folder giving an empty
// entry with the folder attribute; no "/" is appended). The source's path as Windows sees
// it must fit the game's path limit (platform/WindowsPath.h), and so must the entry name.
bool ZipAddFile(ZipHandle zip, const std::string& entryName, const std::filesystem::path& source);

// Adds the folder's content depth-first under `prefix` (used as given: pass "name/" to get
// entries below a folder name); each subfolder is added before its content.
bool ZipAddFolder(ZipHandle zip, const std::string& prefix, const std::filesystem::path& folder);

void ZipClose(ZipHandle zip);

// Unpacks every entry into `destination`. Entries that would land outside it are refused
// (".." components, absolute names, drive prefixes, symbolic links met on the way), every
// entry's size and CRC are checked, and each file is written to a temporary name and
// renamed into place, so a failed entry leaves the previous file untouched. A folder entry
// creates its folder. An existing read-only target fails its entry. Stops at the first
// failed entry; files of earlier entries stay. An archive with no entries succeeds.
// Zip bombs fail before the first entry is written, the destination untouched: more than
// 50000 entries, more than 1 GiB unpacked in all, more than 100 times the archive's own
// size unpacked (beyond 64 MB), or more than the destination's file system has free above its
// reserve (platform/DiskBudget.h). The reserve is looked at again while entries are written;
// an entry that would cross it fails with NoSpace, its temporary file removed.
//
// The game's path limit (platform/WindowsPath.h) is counted as Windows would see the entry:
// below the destination as Wine names it. Entry names longer than 259 bytes are refused.
bool Unzip(const std::filesystem::path& archive, const std::filesystem::path& destination);

enum class UnzipChoice {
    Write,  // unpack the entry
    Skip,   // leave it out; the rest goes on
    Refuse, // fail the whole unpacking
};

struct UnzipOptions {
    // The folder the path limit counts the entries from, as Windows names it; for unpacking
    // into a working folder whose content moves on to another place. Empty: the destination.
    std::string windowsDestination;
    // Asked for each entry whose name is safe, with the name as stored (UTF-8, "/" or ""
    // between the parts); empty: every entry is written.
    std::function<UnzipChoice(const std::string& utf8Name, bool isFolder)> choose;
};

bool Unzip(const std::filesystem::path& archive, const std::filesystem::path& destination,
           const UnzipOptions& options);

// Why an Unzip failed, for a message that names the cause.
enum class UnzipFailure {
    None,
    NotAnArchive,   // no zip archive, or its directory is damaged
    TooManyEntries, // beyond kMaxUnzipEntries
    TooLarge,       // beyond kMaxUnzipBytes unpacked in all
    TooCompressed,  // beyond kMaxUnzipRatio times its own size unpacked
    NoSpace,        // into the reserve of free space on the destination's file system
    BadName,        // a name that leaves the folder, holds a control character or is no text
    PathTooLong,    // a path longer than Windows allows below the destination
    Encrypted,      // an entry with a password
    DamagedEntry,   // data that does not inflate or does not match its size or CRC
    CannotWrite,    // the file system refused a file or folder (read-only, a folder in the way)
    Refused,        // the caller's choose refused an entry
};

inline constexpr unsigned long long kMaxUnzipEntries = 50000;
inline constexpr unsigned long long kMaxUnzipBytes = 1ull << 30;
inline constexpr unsigned long long kMaxUnzipRatio = 100;

// The same as above; on failure `failure` says why.
bool Unzip(const std::filesystem::path& archive, const std::filesystem::path& destination,
           const UnzipOptions& options, UnzipFailure& failure);

// A short English description of the failure ("it holds more than 50000 entries").
std::string UnzipFailureText(UnzipFailure failure);

} // namespace zentavo
