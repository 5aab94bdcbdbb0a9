#include "platform/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "platform/FileIo.h"

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs, in the form xdg-user-dirs writes it:
// XDG_DOCUMENTS_DIR="$HOME/Documents"
std::optional<fs::path> DocumentsFromUserDirs() {
    // Read like every other file we read whole: a FIFO or a huge file in its place is
    // refused rather than waited on. The real file is a few hundred bytes.
    constexpr std::uintmax_t kMaxUserDirsBytes = 64 * 1024;
    const auto text = ReadFileLimited(ConfigHomeFolder() / "user-dirs.dirs", kMaxUserDirsBytes);
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            return HomeFolder() / fs::path(value.substr(5)).relative_path();
        if (!value.empty() && value.front() == '/')
            return fs::path(value);
    }
    return std::nullopt;
}

// Nearest first, so a prefix kept inside another prefix's drive C: is the one found.
std::optional<fs::path> PrefixAbove(const fs::path& path) {
    for (fs::path at = path; at.has_relative_path(); at = at.parent_path()) {
        if (at.filename() != "drive_c")
            continue;
        std::error_code ec;
        if (fs::is_regular_file(at.parent_path() / "system.reg", ec))
            return at.parent_path();
    }
    return std::nullopt;
}

} // namespace

fs::path HomeFolder() {
    if (const char* home = NonEmptyEnv("HOME"))
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return fs::temp_directory_path();
}

fs::path DocumentsFolder() {
    if (const char* docs = NonEmptyEnv("XDG_DOCUMENTS_DIR"))
        return docs;
    if (auto docs = DocumentsFromUserDirs())
        return *docs;
    return HomeFolder() / "Documents";
}

fs::path AppDataFolder() {
    if (const char* data = NonEmptyEnv("XDG_DATA_HOME"))
        return data;
    return HomeFolder() / ".local" / "share";
}

fs::path ConfigHomeFolder() {
    if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME"))
        return config;
    return HomeFolder() / ".config";
}

std::optional<fs::path> WinePrefixContaining(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec)
        return std::nullopt;
    if (auto prefix = PrefixAbove(absolute))
        return prefix;
    // Reached through dosdevices/c: or another link: judged where it really is.
    const fs::path real = fs::weakly_canonical(absolute, ec);
    if (ec || real == absolute)
        return std::nullopt;
    return PrefixAbove(real);
}

fs::path WinePrefixFolder() {
    if (const char* prefix = NonEmptyEnv("WINEPREFIX"))
        return prefix;
    return HomeFolder() / ".wine";
}

} // namespace zentavo::platform
