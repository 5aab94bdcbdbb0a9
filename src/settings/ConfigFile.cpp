#include "settings/ConfigFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/Codec.h"
#include "platform/FileIo.h"

namespace zentavo::ini {

namespace fs = std::filesystem;

namespace {

// Zentavo.ini holds a dozen short lines, but earlier versions let values from outside (a
// token the cloud service sent) grow it to tens of megabytes, and such a file still holds
// the player's game folders, uninstall lists and login. Everything up to this size is read;
// a larger file is no settings file of ours and is set aside unread.
constexpr std::uintmax_t kMaxConfigBytes = 64 * 1024 * 1024;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// Names tried for a file set aside within the same second.
constexpr int kSetAsideNames = 10;

// The file's bytes as text. `lossy` says why writing the text back would not give the same
// text again (nullopt when it would); nullopt as a whole when the bytes cannot be read as
// text at all.
struct Decoded {
    std::string text;
    std::optional<std::string> lossy;
};

std::optional<Decoded> DecodeFile(std::string_view bytes) {
    Decoded decoded;
    bool exact = true;
    if (bytes.substr(0, 2) == kUtf16LeBom || bytes.substr(0, 2) == kUtf16BeBom) {
        auto text = platform::Utf16ToUtf8(bytes.substr(2), bytes.substr(0, 2) == kUtf16BeBom);
        if (!text)
            return std::nullopt;
        decoded.text = std::move(*text);
    } else if (platform::HasUtf8Bom(bytes)) {
        const std::string_view body = platform::StripUtf8Bom(bytes);
        exact = platform::IsValidUtf8(body);
        decoded.text = platform::Utf8Replacing(body);
    } else if (auto legacy = platform::GbkToUtf8(bytes)) {
        exact = platform::Utf8ToGbk(*legacy) == std::optional<std::string>(std::string(bytes));
        decoded.text = std::move(*legacy);
    } else if (platform::IsValidUtf8(bytes)) {
        decoded.text = std::string(bytes);
    } else {
        exact = false;
        decoded.text = platform::GbkToUtf8Replacing(bytes);
    }
    if (const auto nul = decoded.text.find('\0'); nul != std::string::npos) {
        const auto line = 1 + std::count(decoded.text.begin(), decoded.text.begin() + nul, '\n');
        decoded.lossy = "it holds a NUL byte on line " + std::to_string(line);
    } else if (!exact) {
        decoded.lossy = "it holds bytes that are not text in its encoding";
    }
    return decoded;
}

} // namespace

std::string EncodeDocument(const std::string& utf8) {
    if (auto legacy = platform::Utf8ToGbk(utf8))
        return std::move(*legacy);
    return std::string(kUtf8Bom) + utf8;
}

ReadResult ReadConfigFile(const fs::path& file) {
    ReadResult result;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            result.kind = ReadResult::Missing;
        } else {
            result.kind = ReadResult::NotAFile;
            result.why = "cannot look at " + file.string() + ": " + std::strerror(errno);
        }
        return result;
    }
    // Only a regular file is ever read or moved; a folder or a FIFO in its place stays, and
    // saves fail.
    if (!S_ISREG(st.st_mode)) {
        result.kind = ReadResult::NotAFile;
        result.why = file.string() + " is not a regular file";
        return result;
    }
    std::string error;
    const auto bytes = platform::ReadFileLimited(file, kMaxConfigBytes, &error);
    if (!bytes) {
        result.kind = ReadResult::Unreadable;
        result.why = error;
        return result;
    }
    auto decoded = DecodeFile(*bytes);
    if (!decoded) {
        result.kind = ReadResult::Unreadable;
        result.why = file.string() + " is not UTF-16 text although it starts with its mark";
        return result;
    }
    result.kind = ReadResult::Read;
    result.lines = Lines(SplitLines(decoded->text));
    if (decoded->lossy)
        result.lossy = file.string() +
                       " cannot be written again without losing part of it: " + *decoded->lossy +
                       "; it is left as it is";
    return result;
}

fs::path FinalTarget(const fs::path& file) {
    fs::path current = file;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec)
            return current;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec)
            return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

std::optional<fs::path> SetAside(const fs::path& file, std::string& error) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    int lastErr = 0;
    for (int n = 1; n <= kSetAsideNames; ++n) {
        fs::path keep = file;
        keep += ".unreadable-" + std::string(stamp);
        if (n > 1)
            keep += "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, keep.c_str(), RENAME_NOREPLACE) == 0)
            return keep;
        lastErr = errno;
        if (lastErr == EINVAL || lastErr == ENOSYS) {
            // A file system without the no-replace rename: look first; the file lock keeps
            // our own processes out of the way in between.
            std::error_code ec;
            if (fs::exists(fs::symlink_status(keep, ec)))
                continue;
            if (::rename(file.c_str(), keep.c_str()) == 0)
                return keep;
            lastErr = errno;
        }
        if (lastErr != EEXIST && lastErr != ENOTEMPTY && lastErr != EISDIR && lastErr != EINVAL &&
            lastErr != ENOSYS)
            break;
    }
    error = "cannot keep " + file.string() + ", which could not be read, aside as " +
            file.string() + ".unreadable-" + stamp + ": " +
            (lastErr == EEXIST || lastErr == ENOTEMPTY || lastErr == EISDIR
                 ? std::string("every such name is taken")
                 : std::string(std::strerror(lastErr)));
    return std::nullopt;
}

} // namespace zentavo::ini
