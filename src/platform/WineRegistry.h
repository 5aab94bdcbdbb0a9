#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::platform {

// One value as Wine's registry files store it.
struct RegValue {
    enum class Kind { String, ExpandString, Other };
    Kind kind = Kind::Other;
    std::string text; // UTF-8, escapes decoded; only for String and ExpandString
};

// The keys and values of one registry file (system.reg or user.reg). Key paths are stored
// with single backslashes, e.g. "Software\\Wow6432Node\\kingsoft\\JX3\\zhcn_PakV3" in C++
// notation; keys and value names are matched without regard to case.
class RegFile {
public:
    // Parses the text of a .reg file as Wine writes it: "WINE REGISTRY Version 2", optional
    // "#arch=win32|win64", then "[Key\\\\Path] timestamp" headers and "name"=value lines.
    static RegFile Parse(std::string_view text);
    static std::optional<RegFile> Load(const std::filesystem::path& file);

    // "win32", "win64", or empty when the file does not say.
    const std::string& Arch() const { return m_arch; }
    const RegValue* Find(std::string_view keyPath, std::string_view valueName) const;
    bool HasKey(std::string_view keyPath) const;

private:
    std::string m_arch;
    // lower-cased key path -> (lower-cased value name -> value); "@" is the default value
    std::map<std::string, std::map<std::string, RegValue>> m_keys;
};

enum class RegHive { LocalMachine, CurrentUser };

// The registry of one Wine prefix, as a 32-bit Windows program sees it.
class WineRegistry {
public:
    explicit WineRegistry(std::filesystem::path prefix);

    // A string value (plain or expandable, never expanded) of `keyPath` below the hive.
    // Under HKEY_LOCAL_MACHINE a 64-bit prefix is read through its 32-bit view
    // (Software\Wow6432Node\...). nullopt when the key or value is missing or of another type.
    std::optional<std::string> ReadString(RegHive hive, std::string_view keyPath,
                                          std::string_view valueName) const;

    bool Is64Bit() const;

    // "C:\\Games\\x" -> <prefix>/dosdevices/c:/Games/x with the drive link resolved; the
    // drive letter is matched without regard to case. Forward slashes are accepted too.
    // nullopt when the path is not absolute or its drive is not mapped.
    std::optional<std::filesystem::path> ToUnixPath(std::string_view windowsPath) const;

    const std::filesystem::path& Prefix() const { return m_prefix; }

private:
    const RegFile* Hive(RegHive hive) const;

    std::filesystem::path m_prefix;
    mutable std::optional<RegFile> m_system;
    mutable std::optional<RegFile> m_user;
    mutable bool m_systemLoaded = false;
    mutable bool m_userLoaded = false;
};

} // namespace zentavo::platform
