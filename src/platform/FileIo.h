#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zentavo::platform {

// Writes `data` to `target` so that a crash or a full disk never leaves a half-written file
// where a good one stood: a temporary file beside the target is written, flushed and synced,
// then renamed over it. Missing parent folders are created. On failure the temporary file
// is removed, the previous target is untouched, false is returned and `error` (when given)
// says why.
bool SaveFileAtomic(const std::filesystem::path& target, std::string_view data,
                    std::string* error = nullptr);

// Reads a whole regular file of at most `maxBytes` bytes. nullopt when it cannot be read, is
// larger, or is not a regular file (a FIFO, device or socket is refused without waiting on
// it); `error` (when given) says why.
std::optional<std::string> ReadFileLimited(const std::filesystem::path& file,
                                           std::uintmax_t maxBytes, std::string* error = nullptr);

// Flushes the whole file system that holds `folder` (syncfs), silently. With `flushed`, a
// file system already listed there is not flushed again, and the one flushed is added.
void SyncFileSystemOf(const std::filesystem::path& folder, std::set<dev_t>* flushed = nullptr);

// Test seam: while set, SaveFileAtomic calls the hook after the temporary file was written
// and before it replaces the target; a hook that returns false makes the save fail there,
// as a full disk would.
using SaveFaultHook = std::function<bool(const std::filesystem::path& target)>;
void SetSaveFaultHookForTesting(SaveFaultHook hook);

} // namespace zentavo::platform
