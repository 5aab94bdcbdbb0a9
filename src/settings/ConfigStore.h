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
// the document, section and key names matched without regard to case. A document holding
// text the code page lacks is written as UTF-8 after a byte-order mark instead, and a file
// that starts with the mark is read as UTF-8. Every operation takes the one lock around the
// document, so the window thread and the login workers never interleave.
class ConfigStore {
public:
    explicit ConfigStore(std::filesystem::path file);
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    const std::filesystem::path& File() const { return m_file; }

    // Reads the file into the document. A missing file leaves it empty; so does one that
    // cannot be read whole (too large, a read error, text that does not decode), and then
    // false is returned and that file is never overwritten: the first save moves it aside
    // to "<name>.unreadable" and fails, leaving it in place, when it cannot.
    bool Load();
    // Writes the whole document through a temporary file and a rename; false on failure,
    // when the previous file is left whole.
    bool Save();
    // Why the last save failed; nullopt when it succeeded (or none was tried since Load).
    // The window says nothing about a failed save, but the command line must not report
    // a setting as stored when it is not.
    std::optional<std::string> LastSaveFailure() const;

    // The stored text, or nullopt when the key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view fallback = {}) const;
    // A line break inside the value is stored as a space: values are single lines. A value
    // that is not UTF-8 text could not be read back, so it is refused (false) and the
    // document is left as it was.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);
    void Delete(std::string_view section, std::string_view key);

    // The reading rules.
    bool FlagRead(std::string_view section, std::string_view key,
                  std::string_view defaultText) const; // "true" after lower-casing
    bool GetBool(std::string_view section, std::string_view key, bool fallback) const; // 1/t/y/on
    long GetLong(std::string_view section, std::string_view key, long fallback) const; // dec, 0x
    std::vector<std::string> GetList(std::string_view section, std::string_view key) const;
    bool SetList(std::string_view section, std::string_view key,
                 const std::vector<std::string>& entries);

    // The document as it would be written, before conversion to the code page.
    std::string SerializeUtf8() const;

    // True when `value` can be written in the legacy code page (every character exists
    // there); a document holding any other text is saved as UTF-8.
    static bool CanStore(std::string_view value);

private:
    // Moves a file Load could not read to "<name>.unreadable"; false (with why) when it stays.
    bool KeepUnreadFileAside(std::string& error);

    struct Impl;
    std::filesystem::path m_file;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zentavo
