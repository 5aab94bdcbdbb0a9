/*
 * Escapes text for a terminal: ASCII bytes are handled one at a time, with short escapes for the
 * backslash, TAB, CR and LF and \xHH for other controls, while a byte from 0x80 up lets
 * Utf8SequenceAt give the length of its sequence and whether it is well formed.
 */
#include "platform/Printable.h"

#include "platform/Codec.h"

namespace zentavo::platform {

namespace {

// `prefix` followed by `digits` upper-case hex digits of `value`.
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xFu];
}

} // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F)
                    AppendHex(out, "\\x", byte, 2);
                else
                    out += static_cast<char>(byte);
                break;
            }
            // An ASCII byte advances one position; a longer sequence advances by its reported
            // length below.
            ++i;
            continue;
        }
        bool wellFormed = true;
        const std::size_t length = Utf8SequenceAt(text, i, wellFormed);
        if (!wellFormed) {
            // Every byte of the span reported as malformed gets its own \xHH escape.
            for (std::size_t k = 0; k < length; ++k)
                AppendHex(out, "\\x", static_cast<unsigned char>(text[i + k]), 2);
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: C2 80..C2 9F.
            AppendHex(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace zentavo::platform
