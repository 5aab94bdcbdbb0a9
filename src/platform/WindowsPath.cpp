/*
 * Turns Linux paths into the paths a program under Wine sees, and measures them against the
 * Windows length limit. WindowsPathOf normalizes the path, looks upward for a prefix's drive_c,
 * and builds a C: or Z: path with JoinWindowsPath. FitsWindowsPathLimit counts the bytes in the
 * legacy code page through Utf8ToGbk.
 */
#include "platform/WindowsPath.h"

#include <algorithm>
#include <system_error>

#include "platform/Codec.h"

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

bool IsPrefixDrive(const fs::path& folder) {
    std::error_code ec;
    return folder.filename() == "drive_c" &&
           fs::is_regular_file(folder.parent_path() / "system.reg", ec);
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string WindowsPathOf(const fs::path& linuxPath) {
    std::error_code ec;
    fs::path path = fs::absolute(linuxPath, ec).lexically_normal();
    // When absolute fails, the path is normalized as given and may stay relative.
    if (ec)
        path = linuxPath.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path(); // "userdata/" is the folder "userdata"

    // The nearest drive_c wins: a prefix kept inside another prefix's drive is its own C:.
    for (fs::path folder = path; folder.has_relative_path(); folder = folder.parent_path()) {
        if (IsPrefixDrive(folder))
            return JoinWindowsPath("C:", path.lexically_relative(folder).generic_string());
    }
    return JoinWindowsPath("Z:", path.relative_path().generic_string());
}

std::string JoinWindowsPath(std::string base, std::string_view relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (!part.empty() && part != ".") {
            // A separator is added only when base lacks one, so "C:\" plus "a" gives "C:\a", while
            // "C:" plus "a" gives "C:\a" as well.
            if (base.empty() || base.back() != '\\')
                base += '\\';
            base += part;
        }
        start = end + 1;
    }
    // A drive alone names its root folder.
    if (base.size() == 2 && base[1] == ':')
        base += '\\';
    return base;
}

bool FitsWindowsPathLimit(std::string_view windowsPathUtf8) {
    // A text within the limit in UTF-8 is accepted without conversion. ASCII is the same length in
    // both encodings, so only longer non-ASCII texts are converted and measured again.
    if (windowsPathUtf8.size() <= kMaxWindowsPathBytes || IsAscii(windowsPathUtf8))
        return windowsPathUtf8.size() <= kMaxWindowsPathBytes;
    const std::optional<std::string> legacy = Utf8ToGbk(windowsPathUtf8);
    return (legacy ? legacy->size() : windowsPathUtf8.size()) <= kMaxWindowsPathBytes;
}

} // namespace zentavo::platform
