/*
 * Tests Printable, which turns arbitrary bytes into text that is harmless to print: well-formed
 * UTF-8 text passes through, while control characters, C1 code points, backslashes and bytes that
 * are not well-formed UTF-8 become visible escapes. The table pins the exact spelling of each
 * escape; the second test feeds every byte value and checks the result as a whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Printable.h"

namespace zentavo::platform {
namespace {

struct Case {
    const char* what;
    std::string text;
    std::string printed;
};

TEST(Printable, ControlCharactersAndBadBytesBecomeVisibleEscapes) {
    const Case cases[] = {
        {"plain ASCII", "BagSort 1.2", "BagSort 1.2"},
        {"Chinese kept", "背包整理 剑网3", "背包整理 剑网3"},
        {"four-byte character kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"U+00A0 and U+00FF are not C1", "\xC2\xA0\xC3\xBF", "\xC2\xA0\xC3\xBF"},
        {"tab, CR, LF", "a\tb\r\nc", "a\\tb\\r\\nc"},
        {"title-setting OSC", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"colour CSI", "\x1B[31mred", "\\x1B[31mred"},
        {"NUL and the other C0", std::string("a\0b\x01\x1F", 5), "a\\x00b\\x01\\x1F"},
        {"DEL", "x\x7Fy", "x\\x7Fy"},
        {"C1 CSI U+009B",
         "\xC2\x9B"
         "31m",
         "\\u009B31m"},
        {"C1 range ends", "\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
        {"backslash doubled", "C:\\game\\x1B", "C:\\\\game\\\\x1B"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a\\x80b"},
        {"GBK bytes are not UTF-8", "\xB1\xB3\xB0\xFC", "\\xB1\\xB3\\xB0\\xFC"},
        {"overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
        {"truncated sequence at the end", "\xE4\xB8", "\\xE4\\xB8"},
        {"truncated sequence before ASCII",
         "\xE4\xB8"
         "A",
         "\\xE4\\xB8A"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printable(c.text), c.printed) << c.what;
}

// Whatever the bytes, the printed text holds no control character and no byte outside
// well-formed UTF-8, so it can neither break a line nor reach the terminal as a command.
TEST(Printable, EveryByteValueComesOutHarmless) {
    std::string all;
    // Builds a string holding each of the 256 byte values once, in order.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Multi-byte input follows the single bytes, so sequences are checked too, not only lone
    // bytes.
    all += "\xC2\x85\xC2\x9B";
    const std::string printed = Printable(all);
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const auto byte = static_cast<unsigned char>(printed[i]);
        // Every output byte must be printable ASCII, so for this input each non-ASCII byte came
        // out as an escape.
        ASSERT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte) << " at " << i;
    }
}

} // namespace
} // namespace zentavo::platform
