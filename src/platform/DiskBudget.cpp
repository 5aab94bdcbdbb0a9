/*
 * Measures the free space on the file system that holds a folder and decides whether new data fits
 * while a reserve stays free. SpaceOf reads statvfs for the nearest folder that exists. ReserveFor
 * takes the reserve from the environment override that ReserveOverride reads, or else from a
 * percentage of the total size with a floor. FitsAboveReserve makes the comparison. HasRoomFor and
 * HasRoomToMove answer true when nothing can be measured, so the write itself reports the failure.
 */
#include "platform/DiskBudget.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

// `folder` itself or the nearest parent that exists: a download's folder may still be made.
fs::path ExistingFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path existing = folder;
    // An error from exists counts as "not there", so the walk goes on upward. It stops at a root,
    // which has no relative path; an empty start gives ".".
    while (!existing.empty() && !fs::exists(existing, ec) && existing.has_relative_path())
        existing = existing.parent_path();
    return existing.empty() ? fs::path(".") : existing;
}

std::uint64_t Times(std::uint64_t count, std::uint64_t size) {
    // Saturates instead of wrapping: 2^40 blocks of 2^30 bytes give the largest value.
    if (size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size)
        return std::numeric_limits<std::uint64_t>::max();
    return count * size;
}

} // namespace

std::uint64_t ReserveFor(std::uint64_t totalBytes, std::optional<std::uint64_t> override) {
    if (override)
        return *override;
    // Split so that the largest sizes do not overflow.
    const std::uint64_t share =
        totalBytes / 100 * kDiskReservePercent + totalBytes % 100 * kDiskReservePercent / 100;
    return share > kLeastDiskReserveBytes ? share : kLeastDiskReserveBytes;
}

std::optional<std::uint64_t> ReserveOverride() {
    const char* value = std::getenv(kDiskReserveVariable);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    const std::string_view text(value);
    std::uint64_t bytes = 0;
    // Signs, spaces, trailing text or a value past 64 bits all fail here, and the computed reserve
    // is used instead.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return bytes;
}

bool FitsAboveReserve(const DiskSpace& space, std::uint64_t reserve, std::uint64_t bytes) {
    // The first test keeps the subtraction from wrapping below zero.
    return space.availableBytes >= reserve && space.availableBytes - reserve >= bytes;
}

std::optional<DiskSpace> SpaceOf(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(ExistingFolder(folder).c_str(), &info) != 0)
        return std::nullopt;
    // f_frsize is the unit of f_blocks and f_bavail. Some file systems leave it 0, so f_bsize
    // stands in.
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    const std::uint64_t block = info.f_bsize != 0 ? info.f_bsize : unit;
    return DiskSpace{Times(info.f_blocks, unit), Times(info.f_bavail, unit),
                     block != 0 ? block : 4096};
}

bool HasRoomFor(const fs::path& folder, std::uint64_t bytes) {
    const std::optional<DiskSpace> space = SpaceOf(folder);
    if (!space)
        return true;
    return FitsAboveReserve(*space, ReserveFor(space->totalBytes, ReserveOverride()), bytes);
}

std::uint64_t ReserveOf(const fs::path& folder) {
    const std::optional<DiskSpace> space = SpaceOf(folder);
    // When the space cannot be read, a total of 0 gives the floor, or the override when one is
    // set.
    return ReserveFor(space ? space->totalBytes : 0, ReserveOverride());
}

std::string SizeText(std::uint64_t bytes) {
    // Sizes round down: 1.9 MB reads "1 MB".
    if (bytes >= (1ull << 20))
        return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (1ull << 10))
        return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string NoRoomText(const fs::path& folder) {
    return "not enough free disk space: Zentavo keeps " + SizeText(ReserveOf(folder)) +
           " free on the file system of " + folder.string();
}

bool HasRoomToMove(const std::vector<fs::path>& from, const fs::path& toFolder) {
    struct stat target {};
    const std::optional<DiskSpace> space = SpaceOf(toFolder);
    if (!space || ::stat(ExistingFolder(toFolder).c_str(), &target) != 0)
        return true; // nowhere to measure: the move itself tells
    const std::uint64_t block = space->blockBytes;
    const auto blocksOf = [block](std::uint64_t size) {
        // Rounds up to whole blocks: 5000 bytes with 4096-byte blocks count 8192.
        return (size / block + (size % block != 0 ? 1 : 0)) * block;
    };
    std::uint64_t bytes = 0;
    for (const fs::path& path : from) {
        struct stat source {};
        // lstat does not follow a link. A source on the target's device is skipped, as its move
        // needs no new space.
        if (::lstat(path.c_str(), &source) != 0 || source.st_dev == target.st_dev)
            continue;
        if (S_ISREG(source.st_mode)) {
            bytes += blocksOf(static_cast<std::uint64_t>(source.st_size));
            continue;
        }
        if (!S_ISDIR(source.st_mode))
            continue;
        // Each directory counts one block. Links inside are skipped, and an iteration error ends
        // the walk with what was counted so far.
        bytes += block;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code typeEc;
            if (it->is_symlink(typeEc))
                continue;
            if (it->is_directory(typeEc)) {
                bytes += block;
            } else if (it->is_regular_file(typeEc)) {
                const std::uintmax_t size = it->file_size(typeEc);
                if (!typeEc)
                    bytes += blocksOf(size);
            }
        }
    }
    // With nothing to copy, the answer is true even when the disk is already below its reserve.
    return bytes == 0 ||
           FitsAboveReserve(*space, ReserveFor(space->totalBytes, ReserveOverride()), bytes);
}

} // namespace zentavo::platform
