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
    for (auto at = reply.find(prefix); at != std::string_view::npos;
         at = reply.find(prefix, at + 1)) {
        const auto group = at + prefix.size();
        auto lineEnd = reply.find_first_of("\r\n", group);
        if (lineEnd == std::string_view::npos)
            lineEnd = reply.size();
        // The last </strong> that ends within the line and leaves at least one character.
        const std::string_view line = reply.substr(0, lineEnd);
        const auto close = line.rfind(kClose);
        if (close != std::string_view::npos && close > group)
            return std::string(reply.substr(group, close - group));
    }
    return std::nullopt;
}

} // namespace zentavo::cloud
