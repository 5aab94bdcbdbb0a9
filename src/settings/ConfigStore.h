#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// The INI document behind Zentavo.ini. Text is UTF-8 in memory and the legacy code page
// (GBK) on disk, "key = value" lines ending in CR LF, keys in the order they first entered
// the document, section and key names matched without regard to case. A file that starts
// with a UTF-8 byte-order mark is read as UTF-8. Every operation takes the one lock around
// the document, so the window thread and the login workers never interleave.
class ConfigStore {
public:
    explicit ConfigStore(std::filesystem::path file);
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    const std::filesystem::path& File() const { return m_file; }

    // Reads the file into the document. A missing or unreadable file leaves it empty
    // (false is returned for an unreadable one); a file whose text does not decode is kept
    // beside it as "<name>.unreadable" before a save can replace it.
    bool Load();
    // Writes the whole document through a temporary file and a rename; false on failure,
    // when the previous file is left whole.
    bool Save();

    // The stored text, or nullopt when the key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view fallback = {}) const;
    // A line break inside the value is stored as a space: values are single lines.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    void Delete(std::string_view section, std::string_view key);

    // The reading rules.
    bool FlagRead(std::string_view section, std::string_view key,
                  std::string_view defaultText) const; // "true" after lower-casing
    bool GetBool(std::string_view section, std::string_view key, bool fallback) const; // 1/t/y/on
    long GetLong(std::string_view section, std::string_view key, long fallback) const; // dec, 0x
    std::vector<std::string> GetList(std::string_view section, std::string_view key) const;
    void SetList(std::string_view section, std::string_view key,
                 const std::vector<std::string>& entries);

    // The document as it would be written, before conversion to the code page; Save fails
    // and leaves the file as it was when this holds a character the code page cannot
    // represent.
    std::string SerializeUtf8() const;

    // True when `value` can be written to the file (every character exists in the code page).
    static bool CanStore(std::string_view value);

private:
    struct Impl;
    std::filesystem::path m_file;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zentavo
