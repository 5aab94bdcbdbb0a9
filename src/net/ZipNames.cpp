/*
 * Converts entry names between the program's UTF-8 and the bytes stored in an archive, measures
 * them against the path limit, and converts times to and from MS-DOS fields. Encoding keeps ASCII
 * unchanged, otherwise prefers GBK, and falls back to UTF-8 with the flag set. Decoding tries, in
 * order, ASCII, the UTF-8 flag, a matching Info-ZIP Unicode Path field, valid UTF-8 from a Unix
 * host, and last GBK.
 */
#include "net/ZipNames.h"

#include <algorithm>
#include <cstdint>

#include <zlib.h>

#include "platform/Codec.h"
#include "platform/WindowsNames.h"
#include "platform/WindowsPath.h"

namespace zentavo::zipnames {

namespace {

// ASCII bytes are the same in UTF-8 and GBK, so such names pass through both directions unchanged.
bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Little-endian, as the zip format stores numbers; the caller keeps at + 1 (at + 3 for ReadLe32)
// inside bytes.
unsigned ReadLe16(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

std::uint32_t ReadLe32(std::string_view bytes, std::size_t at) {
    return ReadLe16(bytes, at) | (static_cast<std::uint32_t>(ReadLe16(bytes, at + 2)) << 16);
}

// The Info-ZIP Unicode Path extra field (0x7075): version 1, the CRC-32 of the stored name
// it stands for, then the UTF-8 name. Archives made by Info-ZIP on a UTF-8 system carry it
// instead of setting the UTF-8 flag.
std::optional<std::string> UnicodePathField(std::string_view raw, std::string_view extra) {
    std::size_t at = 0;
    // Each extra record is a 2-byte id, a 2-byte size and that many data bytes; a record whose
    // size runs past the field ends the walk.
    while (at + 4 <= extra.size()) {
        const unsigned id = ReadLe16(extra, at);
        const unsigned size = ReadLe16(extra, at + 2);
        at += 4;
        if (at + size > extra.size())
            break;
        // More than 5 bytes means the version byte, a 4-byte CRC and at least one name byte: size
        // 9 gives a 4-byte name starting at at + 5.
        if (id == 0x7075 && size > 5 && extra[at] == 1) {
            const auto* rawBytes = reinterpret_cast<const Bytef*>(raw.data());
            const uLong crc = crc32(0L, rawBytes, static_cast<uInt>(raw.size()));
            std::string name(extra.substr(at + 5, size - 5));
            // The CRC must match the stored name, so a field that belongs to a different name is
            // ignored.
            if (ReadLe32(extra, at + 1) == crc && platform::IsValidUtf8(name))
                return name;
        }
        at += size;
    }
    return std::nullopt;
}

} // namespace

bool FitsPathLimit(std::string_view utf8) {
    return platform::FitsWindowsPathLimit(utf8);
}

bool FitsPathLimitAsWindowsSees(const std::filesystem::path& path) {
    return FitsPathLimit(platform::WindowsPathOf(path));
}

std::optional<StoredName> EncodeEntryName(std::string_view utf8) {
    std::optional<StoredName> stored;
    if (IsAscii(utf8)) {
        stored = StoredName{std::string(utf8), false};
    } else if (!platform::IsValidUtf8(utf8)) {
        return std::nullopt;
    } else if (std::optional<std::string> legacy = platform::Utf8ToGbk(utf8)) {
        stored = StoredName{std::move(*legacy), false};
    } else {
        stored = StoredName{std::string(utf8), true};
    }
    // The limit is checked on the bytes as stored, not on the UTF-8 input, and an empty name is
    // refused.
    if (stored->bytes.empty() || stored->bytes.size() > kMaxPathBytes)
        return std::nullopt;
    return stored;
}

std::optional<std::string> DecodeEntryName(std::string_view raw, unsigned long flag,
                                           unsigned long versionMadeBy,
                                           std::string_view extraField) {
    if (IsAscii(raw))
        return std::string(raw);
    // With the flag set, invalid UTF-8 fails outright; no other decoding is tried.
    if (flag & kUtf8Flag) {
        if (!platform::IsValidUtf8(raw))
            return std::nullopt;
        return std::string(raw);
    }
    if (std::optional<std::string> unicode = UnicodePathField(raw, extraField))
        return unicode;
    constexpr unsigned long kHostUnix = 3;
    // The upper byte of version made by names the host system; 3 is Unix.
    if ((versionMadeBy >> 8) == kHostUnix && platform::IsValidUtf8(raw))
        return std::string(raw);
    return platform::GbkToUtf8(raw);
}

std::optional<std::vector<std::string>> SafeComponents(std::string_view utf8) {
    return platform::SplitRelativeName(utf8);
}

DosFields ToDosFields(std::time_t utc) {
    std::tm local{};
    localtime_r(&utc, &local);
    const int year = local.tm_year + 1900;
    // A year before 1980 clamps to 1980-01-01 00:00:00 (month 0 is January).
    if (year < 1980)
        return {0, 0, 0, 1, 0, 1980};
    // A year after 2107 clamps to 2107-12-31 23:59:58; DOS times hold seconds in 2-second steps,
    // so 58 is the last that fits.
    if (year > 2107)
        return {58, 59, 23, 31, 11, 2107};
    return {static_cast<unsigned>(local.tm_sec),  static_cast<unsigned>(local.tm_min),
            static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_mday),
            static_cast<unsigned>(local.tm_mon),  static_cast<unsigned>(year)};
}

std::time_t FromDosFields(const DosFields& fields) {
    std::tm local{};
    local.tm_sec = static_cast<int>(fields.sec);
    local.tm_min = static_cast<int>(fields.min);
    local.tm_hour = static_cast<int>(fields.hour);
    local.tm_mday = static_cast<int>(fields.mday);
    local.tm_mon = static_cast<int>(fields.mon);
    local.tm_year = static_cast<int>(fields.year) - 1900;
    // The fields carry no daylight-saving information, so -1 lets mktime decide it for the local
    // time given.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace zentavo::zipnames
