#include "settings/ConfigStore.h"

#include <SimpleIni.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>

#include "platform/Codec.h"
#include "platform/FileIo.h"

namespace zentavo {

namespace {

// Zentavo.ini holds a dozen short lines, but earlier versions let values from outside (a
// token the cloud service sent) grow it to tens of megabytes, and such a file still holds
// the player's game folders, uninstall lists and login. Everything up to this size is read;
// a larger file is no settings file of ours and is set aside unread.
constexpr std::uintmax_t kMaxConfigBytes = 64 * 1024 * 1024;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// An editor may have saved the file as UTF-8, with or without a byte-order mark, left a stray
// byte in it, or we wrote it with the mark ourselves when the code page could not hold a
// value. Reading such a file as empty would make the next save replace every setting with its
// default, so it is read as the game reads its own text: never failing.
std::optional<std::string> DecodeConfigText(std::string_view bytes) {
    return platform::DecodeGameText(bytes);
}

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

void AppendComment(std::string& out, const char* comment) {
    if (!comment)
        return;
    std::string_view rest(comment);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.append(line).append(kLineEnd);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

// The bytes of the file: the legacy code page as the game's world expects it, or, when the
// document holds a character the code page lacks (a home folder named with ñ or 한),
// UTF-8 after a byte-order mark, so that nothing set is lost and every save still succeeds.
std::string EncodeDocument(const std::string& utf8) {
    if (auto legacy = platform::Utf8ToGbk(utf8))
        return std::move(*legacy);
    return std::string(kUtf8Bom) + utf8;
}

// Which directory entry a path names, so that a file set aside for later is not mistaken for
// one another writer put there since.
struct EntryId {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<EntryId> EntryOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return std::nullopt;
    return EntryId{st.st_dev, st.st_ino};
}

} // namespace

struct ConfigStore::Impl {
    Impl() { Reset(); }

    void Reset() {
        ini.Reset();
        ini.SetUnicode(true);
        ini.SetMultiKey(false);
        ini.SetMultiLine(false);
    }

    CSimpleIniA ini;
    // The file Load could not read whole; the first save moves it aside before it writes.
    std::optional<EntryId> unread;
    std::optional<std::string> lastSaveFailure;
};

ConfigStore::ConfigStore(std::filesystem::path file)
    : m_file(std::move(file)), m_impl(std::make_unique<Impl>()) {}

ConfigStore::~ConfigStore() = default;

bool ConfigStore::Load() {
    std::lock_guard lock(m_mutex);
    m_impl->Reset();
    m_impl->unread.reset();
    m_impl->lastSaveFailure.reset();
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec))
        return true;
    if (const auto bytes = platform::ReadFileLimited(m_file, kMaxConfigBytes)) {
        const auto text = DecodeConfigText(*bytes);
        if (text && m_impl->ini.LoadData(text->data(), text->size()) >= 0)
            return true;
        m_impl->Reset();
    }
    // Saving the defaults over a file we could not read would lose whatever it holds, so it
    // is remembered and moved aside by the first save. Only a file (or a link) is moved: a
    // folder in its place stays, and saves then fail.
    std::filesystem::file_status status = std::filesystem::symlink_status(m_file, ec);
    if (!ec && (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
        m_impl->unread = EntryOf(m_file);
    return false;
}

bool ConfigStore::KeepUnreadFileAside(std::string& error) {
    const auto held = m_impl->unread;
    if (!held)
        return true;
    const auto now = EntryOf(m_file);
    // Gone, or replaced by another writer since: there is nothing unread left to keep.
    if (!now || now->device != held->device || now->inode != held->inode) {
        m_impl->unread.reset();
        return true;
    }
    std::filesystem::path keep = m_file;
    keep += ".unreadable";
    if (std::rename(m_file.c_str(), keep.c_str()) != 0) {
        error = "cannot keep " + m_file.string() + ", which could not be read, aside as " +
                keep.string() + ": " + std::strerror(errno);
        return false;
    }
    m_impl->unread.reset();
    return true;
}

bool ConfigStore::Save() {
    // The lock is held over the write too, so two saves from different threads reach the
    // disk in the order their changes were made.
    std::lock_guard lock(m_mutex);
    std::string error;
    const bool saved = KeepUnreadFileAside(error) &&
                       platform::SaveFileAtomic(m_file, EncodeDocument(SerializeUtf8()), &error);
    if (saved)
        m_impl->lastSaveFailure.reset();
    else
        m_impl->lastSaveFailure = error.empty() ? "cannot write " + m_file.string() : error;
    return saved;
}

std::optional<std::string> ConfigStore::LastSaveFailure() const {
    std::lock_guard lock(m_mutex);
    return m_impl->lastSaveFailure;
}

bool ConfigStore::CanStore(std::string_view value) {
    return platform::Utf8ToGbk(value).has_value();
}

std::optional<std::string> ConfigStore::Get(std::string_view section, std::string_view key) const {
    std::lock_guard lock(m_mutex);
    const char* value =
        m_impl->ini.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
    if (!value)
        return std::nullopt;
    return std::string(value);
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
        !platform::IsValidUtf8(value))
        return false;
    std::lock_guard lock(m_mutex);
    m_impl->ini.SetValue(SingleLine(section).c_str(), SingleLine(key).c_str(),
                         SingleLine(value).c_str());
    return true;
}

void ConfigStore::Delete(std::string_view section, std::string_view key) {
    std::lock_guard lock(m_mutex);
    m_impl->ini.Delete(std::string(section).c_str(), std::string(key).c_str(), false);
}

bool ConfigStore::FlagRead(std::string_view section, std::string_view key,
                           std::string_view defaultText) const {
    const std::string text = GetString(section, key, defaultText);
    // Only ASCII letters can lower-case to "true", so an ASCII comparison is exact.
    constexpr std::string_view kTrue = "true";
    if (text.size() != kTrue.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kTrue[i])
            return false;
    }
    return true;
}

bool ConfigStore::GetBool(std::string_view section, std::string_view key, bool fallback) const {
    std::lock_guard lock(m_mutex);
    return m_impl->ini.GetBoolValue(std::string(section).c_str(), std::string(key).c_str(),
                                    fallback);
}

long ConfigStore::GetLong(std::string_view section, std::string_view key, long fallback) const {
    std::lock_guard lock(m_mutex);
    return m_impl->ini.GetLongValue(std::string(section).c_str(), std::string(key).c_str(),
                                    fallback);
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
    const CSimpleIniA& ini = m_impl->ini;

    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    // Keys outside any section can only be read back when they come first.
    sections.sort([](const CSimpleIniA::Entry& a, const CSimpleIniA::Entry& b) {
        return *a.pItem == '\0' && *b.pItem != '\0';
    });

    std::string out;
    bool first = true;
    for (const auto& section : sections) {
        if (!first)
            out.append(kLineEnd);
        first = false;
        AppendComment(out, section.pComment);
        if (*section.pItem)
            out.append("[").append(section.pItem).append("]").append(kLineEnd);

        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        keys.sort(CSimpleIniA::Entry::LoadOrder());
        for (const auto& key : keys) {
            AppendComment(out, key.pComment);
            const char* value = ini.GetValue(section.pItem, key.pItem, "");
            out.append(key.pItem).append(" = ").append(value).append(kLineEnd);
        }
    }
    return out;
}

} // namespace zentavo
