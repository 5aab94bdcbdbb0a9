/*
 * Escapes one field of line output byte by byte, using a helper that writes a value as fixed-width
 * upper-case hex.
 */
#include "cli/PlainOutput.h"

#include <string>

namespace zentavo::cli {

namespace {

// `prefix` followed by `digits` upper-case hex digits of `value`.
std::string Hex(const char* prefix, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xFu];
    return out;
}

} // namespace

std::string PrintableField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        // The named escapes come first, so a tab becomes \t rather than \x09; continue here
        // continues the loop, not the switch.
        case '\\':
            out += "\\\\";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\n':
            out += "\\n";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            out += Hex("\\x", byte, 2);
            continue;
        }
        // U+0080..U+009F: C2 80..C2 9F in UTF-8; a terminal may act on them (CSI is U+009B).
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += Hex("\\u", next, 4);
                ++i;
                continue;
            }
        }
        out += static_cast<char>(byte);
    }
    return out;
}

} // namespace zentavo::cli
