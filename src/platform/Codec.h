#pragma once

#include <cstddef>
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

// Legacy bytes to UTF-8. nullopt when the bytes are not valid in the code page. Strict, for
// callers that use validity to tell encodings apart (zip entry names).
std::optional<std::string> GbkToUtf8(std::string_view bytes);

// Legacy bytes to UTF-8 as Windows converts them from its ANSI code page: a byte that does not
// decode becomes U+FFFD and the conversion goes on. A lead byte with a byte that can trail it
// counts as one unknown character, so the pair is replaced together and the next character
// keeps its own bytes; a lead byte before anything else (a line end, the end of the text) is
// replaced alone and what follows is kept.
std::string GbkToUtf8Replacing(std::string_view bytes);

// UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal ill-formed part,
// as Unicode recommends).
std::string Utf8Replacing(std::string_view bytes);

// UTF-8 to legacy bytes. nullopt when the input is not valid UTF-8 or holds a character
// the code page cannot represent.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

bool IsValidUtf8(std::string_view bytes);

// Length of the UTF-8 sequence at `i` (i < bytes.size()); `wellFormed` says whether it is one
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF). For an ill-formed
// sequence the length is that of its maximal ill-formed part, at least 1.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t i, bool& wellFormed);

// UTF-16 bytes (without their byte-order mark) to UTF-8; nullopt when they are not well-formed
// UTF-16 (an odd length, a lone surrogate).
std::optional<std::string> Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// The number of UTF-16 code units that valid UTF-8 text takes: the length Windows counts in
// its fixed path buffers (a character beyond U+FFFF counts twice).
std::size_t Utf16Length(std::string_view utf8);

// The UTF-8 byte-order mark EF BB BF.
bool HasUtf8Bom(std::string_view bytes);
std::string_view StripUtf8Bom(std::string_view bytes);

// Text of a file from the game's world (Config.ini, info.ini, Interface.xml, Zentavo.ini).
// Never fails, as Windows never fails to read a file in its ANSI code page:
//   1. a byte-order mark: UTF-8 (the mark removed, ill-formed sequences replaced);
//   2. bytes valid in the legacy code page: legacy. Also when they are valid UTF-8 as well
//      (plain ASCII, and some short UTF-8 runs such as "é" that GBK reads as "茅"): the
//      game's own files are GBK, and this is how the game reads them;
//   3. bytes valid as UTF-8 only: UTF-8, as an editor that saved without a mark meant them;
//   4. anything else: legacy, each byte that does not decode replaced by U+FFFD.
std::string DecodeGameText(std::string_view bytes);

} // namespace zentavo::platform
