#include "settings/ConfigStore.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/Codec.h"
#include "platform/FileIo.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

// Zentavo.ini holds a dozen short lines, but earlier versions let values from outside (a
// token the cloud service sent) grow it to tens of megabytes, and such a file still holds
// the player's game folders, uninstall lists and login. Everything up to this size is read;
// a larger file is no settings file of ours and is set aside unread.
constexpr std::uintmax_t kMaxConfigBytes = 64 * 1024 * 1024;
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// How long a save waits for another process's save before it gives up.
constexpr auto kLockWait = std::chrono::seconds(30);
// Names tried for a file set aside within the same second.
constexpr int kSetAsideNames = 10;

std::mutex g_handlerMutex;
ConfigStore::SetAsideHandler g_setAsideHandler;

// A line break inside a value would start a new line in the file and so smuggle in keys of
// its own; values are single lines.
std::string SingleLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// One line of the file: its text (UTF-8) and the line end that followed it ("" for a last
// line without one).
struct Line {
    std::string text;
    std::string end;
};

// What a line means, read as the INI library reads it: a section header "[name]", a
// "key = value" line, or anything else (comments, blank lines, lines without "=").
struct LineMeaning {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;
    std::string_view value;
};

LineMeaning MeaningOf(std::string_view text) {
    // Windows' reader, like the library, stops at a NUL: what follows is not part of the line.
    text = text.substr(0, text.find('\0'));
    const std::string_view body = Trim(text);
    LineMeaning meaning;
    if (body.empty() || body.front() == ';' || body.front() == '#')
        return meaning;
    if (body.front() == '[') {
        const auto close = body.find(']');
        if (close == std::string_view::npos)
            return meaning;
        meaning.kind = LineMeaning::Section;
        meaning.name = Trim(body.substr(1, close - 1));
        return meaning;
    }
    const auto equals = body.find('=');
    if (equals == std::string_view::npos)
        return meaning;
    const std::string_view key = Trim(body.substr(0, equals));
    if (key.empty())
        return meaning;
    meaning.kind = LineMeaning::Key;
    meaning.name = key;
    meaning.value = Trim(body.substr(equals + 1));
    return meaning;
}

// The file's text as lines. Lines end at CR LF, LF or a lone CR, as the library splits them.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) {
            lines.push_back({std::string(text.substr(start)), ""});
            break;
        }
        const std::size_t endSize =
            text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1;
        lines.push_back({std::string(text.substr(start, stop - start)),
                         std::string(text.substr(stop, endSize))});
        start = stop + endSize;
    }
    return lines;
}

// The line end new lines get: the one the file already uses, CR LF in a new file.
std::string LineEndOf(const std::vector<Line>& lines) {
    for (const auto& line : lines) {
        if (!line.end.empty())
            return line.end;
    }
    return std::string(kCrLf);
}

// The lines of one document and the edits on them.
class Lines {
public:
    Lines() = default;
    explicit Lines(std::vector<Line> lines) : m_lines(std::move(lines)) {}

    // The line holding the first occurrence of the key in the section, or -1.
    long Find(std::string_view section, std::string_view key) const {
        std::string_view current; // lines before the first header belong to no section
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const LineMeaning meaning = MeaningOf(m_lines[i].text);
            if (meaning.kind == LineMeaning::Section)
                current = meaning.name;
            else if (meaning.kind == LineMeaning::Key && SameName(current, section) &&
                     SameName(meaning.name, key))
                return static_cast<long>(i);
        }
        return -1;
    }

    std::optional<std::string> Get(std::string_view section, std::string_view key) const {
        const long at = Find(section, key);
        if (at < 0)
            return std::nullopt;
        return std::string(MeaningOf(m_lines[static_cast<std::size_t>(at)].text).value);
    }

    void Set(std::string_view section, std::string_view key, const std::string& value) {
        const long at = Find(section, key);
        if (at >= 0) {
            // The key keeps the spelling it has in the file.
            Line& line = m_lines[static_cast<std::size_t>(at)];
            line.text = std::string(MeaningOf(line.text).name) + " = " + value;
            return;
        }
        const std::string end = LineEndOf(m_lines);
        const Line added{std::string(key) + " = " + value, end};
        // After the last key of the section's first block (or its header).
        std::string_view current;
        bool inSection = section.empty();
        long after = -1;
        bool found = section.empty();
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const LineMeaning meaning = MeaningOf(m_lines[i].text);
            if (meaning.kind == LineMeaning::Section) {
                if (inSection && found)
                    break;
                current = meaning.name;
                inSection = SameName(current, section);
                if (inSection) {
                    found = true;
                    after = static_cast<long>(i);
                }
            } else if (meaning.kind == LineMeaning::Key && inSection) {
                after = static_cast<long>(i);
            }
        }
        if (!found) {
            EndLastLine(end);
            m_lines.push_back({"[" + std::string(section) + "]", end});
            m_lines.push_back(added);
            return;
        }
        if (after < 0) { // keys of no section go first
            m_lines.insert(m_lines.begin(), added);
            return;
        }
        Line& before = m_lines[static_cast<std::size_t>(after)];
        if (before.end.empty())
            before.end = end;
        m_lines.insert(m_lines.begin() + after + 1, added);
    }

    void Delete(std::string_view section, std::string_view key) {
        for (long at = Find(section, key); at >= 0; at = Find(section, key))
            m_lines.erase(m_lines.begin() + at);
    }

    std::string Text() const {
        std::string out;
        for (const auto& line : m_lines)
            out.append(line.text).append(line.end);
        return out;
    }

private:
    void EndLastLine(const std::string& end) {
        if (!m_lines.empty() && m_lines.back().end.empty())
            m_lines.back().end = end;
    }

    std::vector<Line> m_lines;
};

// The bytes of the file: the legacy code page as the game's world expects it, or, when the
// document holds a character the code page lacks (a home folder named with ñ or 한),
// UTF-8 after a byte-order mark, so that nothing set is lost and every save still succeeds.
std::string EncodeDocument(const std::string& utf8) {
    if (auto legacy = platform::Utf8ToGbk(utf8))
        return std::move(*legacy);
    return std::string(kUtf8Bom) + utf8;
}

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

// What reading the file gave.
struct ReadResult {
    enum Kind { Missing, Read, Unreadable, NotAFile } kind = Missing;
    Lines lines;
    std::optional<std::string> lossy; // Read: why it cannot be written back unchanged
    std::string why;                  // Unreadable, NotAFile
};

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

// The file a path finally names: symbolic links followed (also one whose target does not
// exist yet), so that a save replaces the target and keeps the link.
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

// Moves an unreadable file to "<name>.unreadable-YYYYMMDD-HHMMSS" (with "-2" ... when that
// name is taken), never replacing anything already there.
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

// Holds an exclusive flock on "<file>.lock" for one save.
class FileLock {
public:
    explicit FileLock(const fs::path& file) : m_path(file.string() + ".lock") {}
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Acquire(std::string& error) {
        std::error_code ec;
        fs::create_directories(m_path.parent_path(), ec);
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            error = "cannot open the lock file " + m_path.string() + ": " + std::strerror(errno);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = "cannot lock " + m_path.string() + ": " + std::strerror(errno);
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                error = "another program has held " + m_path.string() + " for too long";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    fs::path m_path;
    int m_fd = -1;
};

// The library's own conversions for a single stored text, so that booleans and numbers read
// exactly as the library reads them.
bool LibraryBool(std::string_view value, bool fallback) {
    CSimpleIniA ini;
    ini.SetValue("s", "k", std::string(value).c_str());
    return ini.GetBoolValue("s", "k", fallback);
}

long LibraryLong(std::string_view value, long fallback) {
    CSimpleIniA ini;
    ini.SetValue("s", "k", std::string(value).c_str());
    return ini.GetLongValue("s", "k", fallback);
}

} // namespace

// A pending change: the value set, or nullopt for a deleted key.
struct PendingChange {
    std::string section;
    std::string key;
    std::optional<std::string> value;
};

struct ConfigStore::Impl {
    Lines lines;
    // Keys set or deleted since the last good save, in the order they were first changed.
    std::vector<PendingChange> changes;
    std::optional<std::string> loadFailure;
    std::optional<std::string> lossy;
    std::optional<std::string> lastSaveFailure;

    void Record(std::string_view section, std::string_view key, std::optional<std::string> value) {
        for (auto& change : changes) {
            if (SameName(change.section, section) && SameName(change.key, key)) {
                change.value = std::move(value);
                return;
            }
        }
        changes.push_back({std::string(section), std::string(key), std::move(value)});
    }

    void Apply(Lines& target) const {
        for (const auto& change : changes) {
            if (change.value)
                target.Set(change.section, change.key, *change.value);
            else
                target.Delete(change.section, change.key);
        }
    }
};

ConfigStore::ConfigStore(std::filesystem::path file)
    : m_file(std::move(file)), m_impl(std::make_unique<Impl>()) {}

ConfigStore::~ConfigStore() = default;

void ConfigStore::SetSetAsideHandler(SetAsideHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    g_setAsideHandler = std::move(handler);
}

std::string ConfigStore::DescribeSetAside(const SetAsideFile& aside) {
    return aside.file.string() + " could not be read (" + aside.why + "); it was kept as " +
           aside.keptAs.string() + " and a new " + aside.file.filename().string() +
           " was started without its settings";
}

bool ConfigStore::Load() {
    std::lock_guard lock(m_mutex);
    *m_impl = Impl{};
    ReadResult read = ReadConfigFile(FinalTarget(m_file));
    switch (read.kind) {
    case ReadResult::Missing:
        return true;
    case ReadResult::Read:
        m_impl->lines = std::move(read.lines);
        m_impl->lossy = std::move(read.lossy);
        return true;
    case ReadResult::Unreadable:
    case ReadResult::NotAFile:
        m_impl->loadFailure = read.why;
        return false;
    }
    return false;
}

bool ConfigStore::Save() {
    return Update(nullptr);
}

bool ConfigStore::Update(const std::function<void(ConfigStore&)>& change) {
    // The lock is held over the write too, so two saves from different threads reach the
    // disk in the order their changes were made.
    std::lock_guard lock(m_mutex);
    std::string error;
    std::optional<SetAsideFile> setAside;
    bool changed = false;
    const auto applyChange = [&] {
        if (change && !changed)
            change(*this);
        changed = true;
    };
    const bool saved = [&] {
        FileLock fileLock(m_file);
        if (!fileLock.Acquire(error))
            return false;
        const fs::path target = FinalTarget(m_file);
        ReadResult read = ReadConfigFile(target);
        if (read.kind == ReadResult::NotAFile) {
            error = read.why;
            return false;
        }
        if (read.kind == ReadResult::Read && read.lossy) {
            error = *read.lossy;
            return false;
        }
        if (read.kind == ReadResult::Unreadable) {
            const auto kept = SetAside(target, error);
            if (!kept)
                return false;
            setAside = SetAsideFile{target, *kept, read.why};
            read.lines = Lines();
        }
        // The file as it is now, with what this store changed since its last save.
        m_impl->lines = std::move(read.lines);
        m_impl->Apply(m_impl->lines);
        applyChange();
        if (!platform::SaveFileAtomic(target, EncodeDocument(m_impl->lines.Text()), &error))
            return false;
        m_impl->changes.clear();
        m_impl->lossy.reset();
        return true;
    }();
    // Also when the file could not be read again, the change belongs to the document.
    applyChange();
    if (saved)
        m_impl->lastSaveFailure.reset();
    else
        m_impl->lastSaveFailure = error.empty() ? "cannot write " + m_file.string() : error;
    if (setAside) {
        SetAsideHandler handler;
        {
            std::lock_guard handlerLock(g_handlerMutex);
            handler = g_setAsideHandler;
        }
        if (handler)
            handler(*setAside);
    }
    return saved;
}

std::optional<std::string> ConfigStore::LastSaveFailure() const {
    std::lock_guard lock(m_mutex);
    return m_impl->lastSaveFailure;
}

std::optional<std::string> ConfigStore::LoadFailure() const {
    std::lock_guard lock(m_mutex);
    return m_impl->loadFailure;
}

std::optional<std::string> ConfigStore::LossyFile() const {
    std::lock_guard lock(m_mutex);
    return m_impl->lossy;
}

bool ConfigStore::CanStore(std::string_view value) {
    return platform::Utf8ToGbk(value).has_value();
}

std::optional<std::string> ConfigStore::Get(std::string_view section, std::string_view key) const {
    std::lock_guard lock(m_mutex);
    return m_impl->lines.Get(section, key);
}

std::string ConfigStore::GetString(std::string_view section, std::string_view key,
                                   std::string_view fallback) const {
    auto value = Get(section, key);
    return value ? *value : std::string(fallback);
}

bool ConfigStore::SetString(std::string_view section, std::string_view key,
                            std::string_view value) {
    // A Linux file name may be any bytes; written as they are, they would make the file
    // undecodable on the next start.
    if (!platform::IsValidUtf8(section) || !platform::IsValidUtf8(key) ||
        !platform::IsValidUtf8(value) || value.find('\0') != std::string_view::npos)
        return false;
    // Surrounding spaces would not be read back.
    const std::string text = std::string(Trim(SingleLine(value)));
    const std::string sectionName = std::string(Trim(SingleLine(section)));
    const std::string keyName = std::string(Trim(SingleLine(key)));
    std::lock_guard lock(m_mutex);
    m_impl->lines.Set(sectionName, keyName, text);
    m_impl->Record(sectionName, keyName, text);
    return true;
}

void ConfigStore::Delete(std::string_view section, std::string_view key) {
    std::lock_guard lock(m_mutex);
    m_impl->lines.Delete(section, key);
    m_impl->Record(section, key, std::nullopt);
}

bool ConfigStore::FlagRead(std::string_view section, std::string_view key,
                           std::string_view defaultText) const {
    const std::string text = GetString(section, key, defaultText);
    // Only ASCII letters can lower-case to "true", so an ASCII comparison is exact.
    return SameName(text, "true");
}

bool ConfigStore::GetBool(std::string_view section, std::string_view key, bool fallback) const {
    const auto value = Get(section, key);
    if (!value)
        return fallback;
    return LibraryBool(*value, fallback);
}

long ConfigStore::GetLong(std::string_view section, std::string_view key, long fallback) const {
    const auto value = Get(section, key);
    if (!value)
        return fallback;
    return LibraryLong(*value, fallback);
}

std::vector<std::string> ConfigStore::GetList(std::string_view section,
                                              std::string_view key) const {
    const std::string text = GetString(section, key);
    std::vector<std::string> entries;
    if (text.empty())
        return entries;
    std::string_view rest(text);
    for (;;) {
        const auto bar = rest.find('|');
        entries.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    return entries;
}

bool ConfigStore::SetList(std::string_view section, std::string_view key,
                          const std::vector<std::string>& entries) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i)
            joined += '|';
        joined += entries[i];
    }
    return SetString(section, key, joined);
}

std::string ConfigStore::SerializeUtf8() const {
    std::lock_guard lock(m_mutex);
    return m_impl->lines.Text();
}

} // namespace zentavo
