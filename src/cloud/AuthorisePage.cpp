#include "cloud/AuthorisePage.h"

namespace zentavo::cloud {

std::optional<std::string> FindFormNumber(std::string_view page) {
    static constexpr std::string_view kPrefix = "\"s\" value=\"";
    for (auto at = page.find(kPrefix); at != std::string_view::npos;
         at = page.find(kPrefix, at + 1)) {
        const auto digits = at + kPrefix.size();
        auto end = digits;
        while (end < page.size() && page[end] >= '0' && page[end] <= '9')
            ++end;
        if (end > digits && end < page.size() && page[end] == '"')
            return std::string(page.substr(digits, end - digits));
    }
    return std::nullopt;
}

std::optional<std::string> FindStrongText(std::string_view reply, std::string_view label) {
    static constexpr std::string_view kOpen = "<strong>";
    static constexpr std::string_view kClose = "</strong>";
    const std::string prefix = std::string(label) + std::string(kOpen);
    // A candidate that finds no close fails for every later candidate of its line too (their
    // groups start further right within the same line), so the search goes on at the next
    // line: every line is scanned a bounded number of times, however often a hostile page
    // repeats the prefix on it. This holds only while the prefix has no line break itself.
    const bool prefixOnOneLine = prefix.find_first_of("\r\n") == std::string::npos;
    for (auto at = reply.find(prefix); at != std::string_view::npos;) {
        const auto group = at + prefix.size();
        auto lineEnd = reply.find_first_of("\r\n", group);
        if (lineEnd == std::string_view::npos)
            lineEnd = reply.size();
        // The last </strong> that ends within the line and leaves at least one character;
        // only the rest of the line is searched, never the lines before it.
        const std::string_view rest = reply.substr(group, lineEnd - group);
        const auto close = rest.rfind(kClose);
        if (close != std::string_view::npos && close > 0)
            return std::string(rest.substr(0, close));
        at = reply.find(prefix, prefixOnOneLine ? lineEnd : at + 1);
    }
    return std::nullopt;
}

} // namespace zentavo::cloud
