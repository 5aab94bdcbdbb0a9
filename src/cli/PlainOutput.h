#pragma once

#include <string>
#include <string_view>

namespace zentavo::cli {

// A field of a command's line output (fields split by tabs, records by line breaks) as it is
// printed: names from the cloud or a mirror may hold any byte, and a line break, a tab or a
// terminal escape in them must not forge records or fields. Control characters (C0, DEL and
// the UTF-8 encoded C1 range) are written as \t, \r, \n or \xHH / \u00HH, and the backslash
// itself as \\, so the printed text reads back unambiguously. Other bytes pass unchanged.
std::string PrintableField(std::string_view text);

} // namespace zentavo::cli
