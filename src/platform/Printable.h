#pragma once

#include <string>
#include <string_view>

namespace zentavo::platform {

// A name from outside (a mirror, the cloud, an archive, the game's folders) as it may be
// printed on a terminal. Such names may hold any byte: a line break, a tab or a terminal
// escape in them must neither forge lines or fields nor act on the terminal. Control
// characters are written as visible escapes: TAB, CR and LF as \t, \r and \n, the rest of C0
// and DEL as \xHH, C1 (U+0080..U+009F, which terminals may act on: U+009B is CSI) as \u00HH;
// a byte that is not part of well-formed UTF-8 as \xHH; the backslash itself as \\, so the
// printed text reads back unambiguously. Well-formed UTF-8 (Chinese included) is kept.
std::string Printable(std::string_view text);

} // namespace zentavo::platform
