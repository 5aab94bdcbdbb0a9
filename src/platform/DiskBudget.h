#pragma once

// The free space every download and unpack leaves alone. A package that never ends or a set
// of files far larger than announced must not fill the disk the game, Wine and the rest of
// the system live on: each file system written to keeps a reserve of free space, the larger
// of 512 MB and 5 % of its size. A write that would cross it stops, and the whole operation
// fails with NoRoomText.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentavo::platform {

inline constexpr std::uint64_t kLeastDiskReserveBytes = 512ull << 20;
inline constexpr std::uint64_t kDiskReservePercent = 5;
// Streaming writers ask again after this many bytes, not on every block.
inline constexpr std::uint64_t kDiskCheckStepBytes = 4ull << 20;

// The environment variable that replaces the reserve by a number of bytes (tests on a small
// file system set it; "0" keeps no reserve). Unset, empty or not a number: the rule above.
inline constexpr const char* kDiskReserveVariable = "ZENTAVO_DISK_RESERVE_BYTES";

struct DiskSpace {
    std::uint64_t totalBytes = 0;     // the file system's size
    std::uint64_t availableBytes = 0; // what an unprivileged writer may still use
    std::uint64_t blockBytes = 4096;  // the unit a file takes space in
};

// The reserve of a file system of `totalBytes`: the larger of 512 MB and 5 %, or `override`
// when given.
std::uint64_t ReserveFor(std::uint64_t totalBytes, std::optional<std::uint64_t> override);
// The reserve as the environment sets it (nullopt: the rule).
std::optional<std::uint64_t> ReserveOverride();

// Whether `bytes` more can be written where `space` is measured, keeping `reserve` free.
bool FitsAboveReserve(const DiskSpace& space, std::uint64_t reserve, std::uint64_t bytes);

// The space of the file system that holds `folder` (or its nearest existing parent, for a
// folder still to be made); nullopt when it cannot be measured.
std::optional<DiskSpace> SpaceOf(const std::filesystem::path& folder);

// Whether `bytes` more can go below `folder` and still leave its file system's reserve
// free. True when the space cannot be measured: the write itself then tells.
bool HasRoomFor(const std::filesystem::path& folder, std::uint64_t bytes);

// The reserve kept on the file system of `folder`, as HasRoomFor counts it.
std::uint64_t ReserveOf(const std::filesystem::path& folder);

// "512 MB", "40 KB", "300 bytes": a size for a message, rounded down.
std::string SizeText(std::uint64_t bytes);

// "not enough free disk space: Zentavo keeps 512 MB free on the file system of FOLDER".
std::string NoRoomText(const std::filesystem::path& folder);

// Whether moving the trees (or files) `from` into `toFolder` fits: those on `toFolder`'s file
// system move by renaming and take nothing; the others are copied and must fit above its
// reserve together, each file counted in whole blocks of that file system and each folder as
// one block (a tree of many small files takes far more than their sizes).
bool HasRoomToMove(const std::vector<std::filesystem::path>& from,
                   const std::filesystem::path& toFolder);

// An operation refused because it would cross the reserve; what() is NoRoomText.
class NoDiskRoom : public std::runtime_error {
public:
    explicit NoDiskRoom(const std::filesystem::path& folder)
        : std::runtime_error(NoRoomText(folder)) {}
};

} // namespace zentavo::platform
