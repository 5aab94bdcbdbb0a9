#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo {

// A file Zentavo.ini stood in for that could not be read, moved aside so that nothing it held
// is lost: `file` is where it was, `keptAs` where it is now, `why` what went wrong.
struct SetAsideFile {
    std::filesystem::path file;
    std::filesystem::path keptAs;
    std::string why;
};

// The INI document behind Zentavo.ini. Text is UTF-8 in memory and the legacy code page
// (GBK) on disk, "key = value" lines ending in CR LF, section and key names matched without
// regard to case. A document holding text the code page lacks is written as UTF-8 after a
// byte-order mark instead. A file that starts with a UTF-8 mark is read as UTF-8, one that
// starts with a UTF-16 mark (either order) as UTF-16.
//
// The file is held as its lines: a save changes the lines of the keys that were set or
// deleted and keeps every other line as it was - comments, blank lines, lines without "=",
// keys of other programs and repeated keys (the first of which is the one read). New keys
// go after the last key of their section, in the order they were first set.
//
// Several processes share the file. Each save takes an exclusive lock on "<file>.lock",
// reads the file again, applies only the keys this store changed since its last good save,
// and replaces the file through a temporary file in the same folder. When the file is a
// symbolic link, the file it names is replaced and the link stays.
//
// Every operation takes the one lock around the document, so the window thread and the
// login workers never interleave.
class ConfigStore {
public:
    explicit ConfigStore(std::filesystem::path file);
    ~ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    const std::filesystem::path& File() const { return m_file; }

    // Reads the file into the document. A missing file leaves it empty. One that cannot be
    // read (not readable by this user, beyond the size limit, text that does not decode)
    // leaves it empty too and false is returned; that file is never overwritten: the first
    // save moves it aside under a name of its own (see SetAsideFile) and then writes.
    bool Load();
    // Read-modify-write under the file lock, as described above. False on failure, when the
    // file is left as it was; LastSaveFailure says why. A file whose bytes could not be
    // written back unchanged (a NUL byte, bytes that do not decode) is never rewritten.
    bool Save();
    // A save that makes its change on the file as it is now: under the file lock, the file is
    // read again, `change` runs on this document (reading what other processes stored and
    // setting keys), and the result is written - so a value built from the stored one (an
    // uninstall list another process has just extended) loses nothing. When the file cannot
    // be read again, `change` runs on the document as it is and the save fails.
    bool Update(const std::function<void(ConfigStore&)>& change);
    // Why the last save failed; nullopt when it succeeded (or none was tried since Load).
    std::optional<std::string> LastSaveFailure() const;
    // Why the file could not be read by Load; nullopt when it was read or did not exist.
    std::optional<std::string> LoadFailure() const;
    // Why the file as loaded cannot be saved without losing part of it; nullopt when it can.
    std::optional<std::string> LossyFile() const;

    // Called (on the saving thread) each time a save moves an unreadable file aside. One
    // handler for the process: the command line prints to stderr, the window shows a box.
    using SetAsideHandler = std::function<void(const SetAsideFile&)>;
    static void SetSetAsideHandler(SetAsideHandler handler);
    // The message about a file moved aside, naming both paths.
    static std::string DescribeSetAside(const SetAsideFile& aside);

    // The stored text, or nullopt when the key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view fallback = {}) const;
    // A line break inside the value is stored as a space: values are single lines. A value
    // that is not UTF-8 text could not be read back, so it is refused (false) and the
    // document is left as it was.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in the section.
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

    struct Impl;

private:
    std::filesystem::path m_file;
    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zentavo
