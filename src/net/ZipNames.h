#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Entry names, path limits and times shared by the packing and unpacking halves of the
// zip helper. Internal to src/net.
namespace zentavo::zipnames {

// The game's world keeps paths and entry names in 260-byte buffers (259 bytes and the
// terminator); anything longer would not survive a round trip there, so it is refused.
inline constexpr std::size_t kMaxPathBytes = 259;

// The DOS attributes kept in an entry's external attributes: read-only and folder.
inline constexpr unsigned long kAttrReadOnly = 0x01;
inline constexpr unsigned long kAttrFolder = 0x10;

// The block in which file data is copied into or out of an archive.
inline constexpr std::size_t kCopyBlock = 4096;

// General purpose bit 11: the entry name is UTF-8.
inline constexpr unsigned long kUtf8Flag = 1ul << 11;

// Length measured as the game's world measures it: in the legacy code page, or in UTF-8
// for text that code page cannot hold.
bool FitsPathLimit(std::string_view utf8);

// A local path as the game sees it (platform::WindowsPathOf) within the limit.
bool FitsPathLimitAsWindowsSees(const std::filesystem::path& path);

struct StoredName {
    std::string bytes;
    bool utf8Flag = false;
};

// The bytes to store for a UTF-8 entry name: the legacy code page without the UTF-8 flag,
// or, for a name that code page cannot hold, the UTF-8 bytes with the flag set so that no
// character is lost. nullopt for text that is not UTF-8 or a name beyond the limit.
std::optional<StoredName> EncodeEntryName(std::string_view utf8);

// The UTF-8 name of a stored entry: UTF-8 when the flag says so; else the Info-ZIP Unicode
// Path extra field when it belongs to this very name; else, for an entry made on a Unix
// host (whose tools store the names in the system's encoding, UTF-8 today, without the
// flag), the bytes themselves when they are valid UTF-8; else the legacy code page.
// nullopt when the bytes do not decode.
std::optional<std::string> DecodeEntryName(std::string_view raw, unsigned long flag,
                                           unsigned long versionMadeBy,
                                           std::string_view extraField);

// The folder components of an entry name: the rule for every relative name from outside
// (platform::SplitRelativeName), so an archive cannot create a name with a control character
// that a Config.ini path could not.
std::optional<std::vector<std::string>> SafeComponents(std::string_view utf8);

// Local time to the MS-DOS fields minizip takes (full year, month from 0), clamped to the
// range the format can hold; and the stored fields back to a UTC time_t.
struct DosFields {
    unsigned sec, min, hour, mday, mon, year;
};
DosFields ToDosFields(std::time_t utc);
std::time_t FromDosFields(const DosFields& local);

} // namespace zentavo::zipnames
