/*
 * Parses release version texts strictly and compares them. ParseReleaseVersion trims the text,
 * checks the digits-with-optional-fraction shape, then converts it with from_chars. The
 * comparisons turn each text into a float through that same parser, so a text is judged at one
 * precision wherever it is compared.
 */
#include "platform/ReleaseVersion.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zentavo::platform {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// digits ["." digits]
bool HasVersionSyntax(std::string_view text) {
    // For "3.05", i stops at 1 on the dot and the loop then checks "05". "3." fails because the
    // dot is the last character, and ".5" fails because i is still 0.
    size_t i = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    if (i == 0)
        return false;
    if (i == text.size())
        return true;
    if (text[i] != '.' || i + 1 == text.size())
        return false;
    for (++i; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return false;
    }
    return true;
}

std::optional<float> AsFloat(std::string_view text) {
    const auto value = ParseReleaseVersion(text);
    if (!value)
        return std::nullopt;
    // ParseReleaseVersion has already refused anything above float's maximum, so this narrowing
    // stays defined.
    return static_cast<float>(*value);
}

} // namespace

std::optional<double> ParseReleaseVersion(std::string_view text) {
    text = Trimmed(text);
    if (!HasVersionSyntax(text))
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    // The syntax check already excludes signs and exponents. from_chars stops at the first
    // character it cannot use, so ptr != end below catches anything it left.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // Many digits overflow a double (ec) or a float: neither is a release's version, and
    // converting such a value to float would be undefined.
    if (ec != std::errc() || ptr != end || !std::isfinite(value) ||
        value > static_cast<double>(std::numeric_limits<float>::max()))
        return std::nullopt;
    return value;
}

bool IsNewerRelease(std::string_view published, double running) {
    const auto value = AsFloat(published);
    // Only the published text is rounded: its float is widened back to double and compared with
    // `running` exactly as given.
    return value && static_cast<double>(*value) > running;
}

bool IsSameRelease(std::string_view a, std::string_view b) {
    const auto x = AsFloat(a);
    const auto y = AsFloat(b);
    return x && y && *x == *y;
}

} // namespace zentavo::platform
