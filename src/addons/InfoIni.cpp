/*
 * Locates an add-on folder's info.ini under any ASCII letter case, trying the exact name before
 * listing the folder, and reads it with a one-mebibyte cap so an oversized file gives nullopt.
 */
#include "addons/InfoIni.h"

#include <cstdint>
#include <system_error>

#include "platform/FileIo.h"
#include "platform/WindowsNames.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

// An info.ini holds a few lines; anything far larger is not one.
constexpr std::uintmax_t kMaxInfoIniBytes = 1 << 20;

} // namespace

std::optional<fs::path> FindInfoIni(const fs::path& folder) {
    std::error_code ec;
    const fs::path exact = folder / "info.ini";
    if (fs::is_regular_file(exact, ec))
        return exact;
    // With several case variants, the listing's order decides which one is returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (platform::EqualsIgnoringAsciiCase(it->path().filename().string(), "info.ini") &&
            it->is_regular_file(ec))
            return it->path();
    }
    return std::nullopt;
}

std::optional<std::string> ReadInfoIniBytes(const fs::path& infoIni) {
    return platform::ReadFileLimited(infoIni, kMaxInfoIniBytes);
}

} // namespace zentavo::addons
