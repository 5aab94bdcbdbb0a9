#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zentavo {

// Unpacks an archive from outside (a restored backup, a saved add-on package) into
// `destination` without ever leaving it half-changed:
//  1. the archive is unpacked into a fresh folder beside the destination, which confines
//     every entry (net's Unzip refuses names that climb out, and the folder is new);
//  2. only folders and plain files are accepted from it, no links or devices;
//  3. each file is moved into place after the file it replaces was moved aside;
//  4. on any failure everything moved is put back and folders it created are removed.
// Files the archive does not hold stay as they are. A read-only file in the way fails the
// restore, as it does on Windows. The destination is created when missing.
// On failure `error` (when given) says why.
bool InstallArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    std::string* error = nullptr);

// InstallArchive for an archive downloaded into memory: the bytes are written to
// `stagingFile` first, which is deleted again whatever happened.
bool InstallDownloadedArchive(std::string_view bytes, const std::filesystem::path& stagingFile,
                              const std::filesystem::path& destination,
                              std::string* error = nullptr);

} // namespace zentavo
