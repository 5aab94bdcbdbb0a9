#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentavo::standin {

// RFC 3986 percent-encoding: unreserved bytes are copied, every other byte becomes %XX.
std::string PercentEncode(std::string_view bytes);

std::string Base64(std::string_view bytes);
std::string HmacSha1Base64(std::string_view key, std::string_view data);
std::string Sha1Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
// Compares a secret (a password, a key, a signature) in time that does not depend on where
// the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

// Random letters and digits / digits from the system's cryptographic generator.
std::string RandomAlnum(std::size_t length);
std::string RandomDigits(std::size_t length);

// "2026-12-14 08:00:00" in local time, as the service shows times.
std::string FormatTime(std::time_t t);
std::time_t ToTimeT(std::filesystem::file_time_type t);

// A path that came from a request, as UTF-8: taken as it is when it is valid UTF-8, else
// read as legacy (GBK) bytes, as a client on a Chinese Windows sends them.
std::optional<std::string> RequestTextToUtf8(std::string_view bytes);

// A relative path below a folder, from "/"- or "\"-separated UTF-8 text. nullopt for an
// empty path, an absolute one, a ".." component, a drive letter or a control character.
std::optional<std::filesystem::path> SafeRelativePath(std::string_view utf8);

std::optional<std::string> ReadFileBytes(const std::filesystem::path& file);
bool WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);

std::string Trim(std::string_view text);
std::string HtmlEscape(std::string_view text);

} // namespace zentavo::standin
