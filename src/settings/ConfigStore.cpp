#include "settings/ConfigStore.h"

#include <SimpleIni.h>

#include <cstdint>
#include <list>

#include "platform/Codec.h"
#include "platform/FileIo.h"

namespace zentavo {

namespace {

// Zentavo.ini holds a dozen short lines; anything far larger is not ours to load.
constexpr std::uintmax_t kMaxConfigBytes = 1024 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

// An editor may have saved the file as UTF-8, with or without a byte-order mark, or left a
// stray byte in it. Reading such a file as empty would make the next save replace every
// setting with its default, so it is read as the game reads its own text: never failing.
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
};

ConfigStore::ConfigStore(std::filesystem::path file)
    : m_file(std::move(file)), m_impl(std::make_unique<Impl>()) {}

ConfigStore::~ConfigStore() = default;

bool ConfigStore::Load() {
    std::lock_guard lock(m_mutex);
    m_impl->Reset();
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec))
        return true;
    const auto bytes = platform::ReadFileLimited(m_file, kMaxConfigBytes);
    if (!bytes)
        return false;
    const auto text = DecodeConfigText(*bytes);
    if (!text) {
        // The next save replaces the file with the defaults; keep what we could not read.
        std::filesystem::path keep = m_file;
        keep += ".unreadable";
        platform::SaveFileAtomic(keep, *bytes);
        return false;
    }
    if (m_impl->ini.LoadData(text->data(), text->size()) < 0) {
        m_impl->Reset();
        return false;
    }
    return true;
}

bool ConfigStore::Save() {
    // The lock is held over the write too, so two saves from different threads reach the
    // disk in the order their changes were made.
    std::lock_guard lock(m_mutex);
    const auto bytes = platform::Utf8ToGbk(SerializeUtf8());
    if (!bytes)
        return false;
    return platform::SaveFileAtomic(m_file, *bytes);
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

void ConfigStore::SetString(std::string_view section, std::string_view key,
                            std::string_view value) {
    std::lock_guard lock(m_mutex);
    m_impl->ini.SetValue(SingleLine(section).c_str(), SingleLine(key).c_str(),
                         SingleLine(value).c_str());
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

void ConfigStore::SetList(std::string_view section, std::string_view key,
                          const std::vector<std::string>& entries) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i)
            joined += '|';
        joined += entries[i];
    }
    SetString(section, key, joined);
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
