#include "settings/ConfigStore.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Codec.h"
#include "platform/FileIo.h"
#include "settings/ConfigFile.h"
#include "settings/IniLines.h"

namespace zentavo {

namespace fs = std::filesystem;

using ini::EncodeDocument;
using ini::FinalTarget;
using ini::Lines;
using ini::ReadConfigFile;
using ini::ReadResult;
using ini::SameName;
using ini::SetAside;
using ini::SingleLine;
using ini::Trim;

namespace {

// How long a save waits for another process's save before it gives up.
constexpr auto kLockWait = std::chrono::seconds(30);

// Guards the one handler shared by every store in the process; Update copies it out under this
// lock, so the handler runs without holding it.
std::mutex g_handlerMutex;
ConfigStore::SetAsideHandler g_setAsideHandler;

// Holds an exclusive flock on "<file>.lock" for one save.
class FileLock {
public:
    // The lock file sits beside the configured path, not beside the file a link names, so every
    // process that opens the same path contends for the same lock.
    explicit FileLock(const fs::path& file) : m_path(file.string() + ".lock") {}
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Polls a non-blocking flock every 20 ms until kLockWait has passed (about 1500 tries),
    // retrying on EINTR; any other flock error fails at once.
    bool Acquire(std::string& error) {
        std::error_code ec;
        // The folder may not exist before the first save; a failure here is left to open to
        // report.
        fs::create_directories(m_path.parent_path(), ec);
        // The lock is held until the destructor closes this descriptor; the lock file itself is
        // never removed.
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
    // A throwaway one-key document, so the conversion is the library's own and not a copy of its
    // rules.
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

    // Keeps one entry per key, names matched by SameName: a later change replaces the value but
    // keeps the first position. Set a=1, Set b=2, Delete a gives [a: deleted, b: 2].
    void Record(std::string_view section, std::string_view key, std::optional<std::string> value) {
        for (auto& change : changes) {
            if (SameName(change.section, section) && SameName(change.key, key)) {
                change.value = std::move(value);
                return;
            }
        }
        changes.push_back({std::string(section), std::string(key), std::move(value)});
    }

    // Replayed in first-change order onto freshly read lines, so keys that other processes stored
    // in the meantime stay.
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

// Starts from an empty Impl, so pending changes and every failure note from before are dropped
// too.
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
    // Reached only by a kind outside the enum.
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
    // The `changed` flag makes the caller's change run once. It runs inside the file lock when the
    // file was read again, otherwise after the failed attempt.
    const auto applyChange = [&] {
        if (change && !changed)
            change(*this);
        changed = true;
    };
    // An immediately called lambda, so the FileLock is released at its end, before the handler
    // runs.
    const bool saved = [&] {
        FileLock fileLock(m_file);
        if (!fileLock.Acquire(error))
            return false;
        const fs::path target = FinalTarget(m_file);
        ReadResult read = ReadConfigFile(target);
        // Neither case replaces the in-memory lines, so the document keeps what it had.
        if (read.kind == ReadResult::NotAFile) {
            error = read.why;
            return false;
        }
        // A file that could not be written back unchanged is refused here on every save, not only
        // on the first.
        if (read.kind == ReadResult::Read && read.lossy) {
            error = *read.lossy;
            return false;
        }
        // After moving the file aside, the save starts from empty lines, so the new file holds
        // only this store's changes plus those of the caller.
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
        // On failure the recorded changes are kept, so the next save replays them.
        if (!platform::SaveFileAtomic(target, EncodeDocument(m_impl->lines.Text()), &error))
            return false;
        // The file now matches the document, so nothing is pending and the loaded file's lossy
        // note no longer applies.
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
        // Still under m_mutex; it is recursive, so a handler on this thread may call back into the
        // store.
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

// Checks only whether the code page can hold the text; EncodeDocument still writes UTF-8 after a
// BOM when it cannot.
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

// Nothing is changed before every check passes, so a refused value leaves both the lines and the
// pending changes untouched.
bool ConfigStore::SetString(std::string_view section, std::string_view key,
                            std::string_view value) {
    // A Linux file name may be any bytes; written as they are, they would make the file
    // undecodable on the next start.
    if (!platform::IsValidUtf8(section) || !platform::IsValidUtf8(key) ||
        !platform::IsValidUtf8(value) || value.find('\0') != std::string_view::npos)
        return false;
    // Surrounding spaces would not be read back.
    const std::string text = std::string(Trim(SingleLine(value)));
    // Names are cleaned like the value, so a later Get with the plain name finds the key.
    const std::string sectionName = std::string(Trim(SingleLine(section)));
    const std::string keyName = std::string(Trim(SingleLine(key)));
    std::lock_guard lock(m_mutex);
    // The in-memory lines show the new value at once; Record makes the next save apply it to the
    // file as it is then.
    m_impl->lines.Set(sectionName, keyName, text);
    m_impl->Record(sectionName, keyName, text);
    return true;
}

void ConfigStore::Delete(std::string_view section, std::string_view key) {
    std::lock_guard lock(m_mutex);
    m_impl->lines.Delete(section, key);
    m_impl->Record(section, key, std::nullopt);
}

// The default text goes through the same comparison: a default of "TRUE" reads as true.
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

// A missing or empty value gives an empty list; otherwise each '|' separates entries, so "a||b"
// gives a, "", b and "a|" gives a, "".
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

// The joined text goes through SetString, so a list holding non-UTF-8 text or a NUL byte is
// refused as a whole.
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

// Taken under the lock, so the text never shows half of a change made on another thread.
std::string ConfigStore::SerializeUtf8() const {
    std::lock_guard lock(m_mutex);
    return m_impl->lines.Text();
}

} // namespace zentavo
