#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentavo::platform {

// The game's world stores text in a legacy code page (GBK, CP936, unless the build setting
// ZENTAVO_CODEPAGE / the environment variable of the same name names another iconv code
// page). Inside the program all text is UTF-8; these are the only conversions, used where
// bytes cross into or out of that world: Zentavo.ini, Config.ini, info.ini, Interface.xml,
// zip entry names we write and the login form body.

// The iconv name of the legacy code page in force.
std::string LegacyCodePage();

// Legacy bytes to UTF-8. nullopt when the bytes are not valid in the code page.
std::optional<std::string> GbkToUtf8(std::string_view bytes);

// UTF-8 to legacy bytes. nullopt when the input is not valid UTF-8 or holds a character
// the code page cannot represent.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

bool IsValidUtf8(std::string_view bytes);

// The UTF-8 byte-order mark EF BB BF.
bool HasUtf8Bom(std::string_view bytes);
std::string_view StripUtf8Bom(std::string_view bytes);

// Text of a file from the game's world: UTF-8 when it starts with a byte-order mark (the
// mark removed), otherwise legacy bytes converted to UTF-8. nullopt when it does not decode.
std::optional<std::string> DecodeGameText(std::string_view bytes);

} // namespace zentavo::platform
