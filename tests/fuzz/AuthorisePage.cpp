// The two searches of the authorisation pages, against the plain reading of their patterns:
// `"s" value="(\d+)"` and `<label><strong>(.+)</strong>` (the leftmost match; "." stops at a
// line break and the group is greedy). The first line of the input is a label of its own,
// searched for besides the two the authorisation uses; the rest is the page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "cloud/AuthorisePage.h"

using namespace zentavo::cloud;
using zentavo::fuzz::Require;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Every start position in order, every end position from the right: slow and plain.
std::optional<std::string> PlainFormNumber(std::string_view page) {
    const std::string_view prefix = "\"s\" value=\"";
    for (std::size_t at = 0; at + prefix.size() <= page.size(); ++at) {
        if (page.substr(at, prefix.size()) != prefix)
            continue;
        std::size_t end = at + prefix.size();
        while (end < page.size() && IsDigit(page[end]))
            ++end;
        if (end > at + prefix.size() && end < page.size() && page[end] == '"')
            return std::string(page.substr(at + prefix.size(), end - at - prefix.size()));
    }
    return std::nullopt;
}

std::optional<std::string> PlainStrongText(std::string_view page, std::string_view label) {
    const std::string prefix = std::string(label) + "<strong>";
    const std::string_view close = "</strong>";
    for (std::size_t at = 0; at + prefix.size() <= page.size(); ++at) {
        if (page.substr(at, prefix.size()) != prefix)
            continue;
        const std::size_t group = at + prefix.size();
        std::size_t lineEnd = group;
        while (lineEnd < page.size() && page[lineEnd] != '\n' && page[lineEnd] != '\r')
            ++lineEnd;
        for (std::size_t end = lineEnd; end > group; --end) {
            const std::size_t closeAt = end - 1;
            if (closeAt > group && closeAt + close.size() <= lineEnd &&
                page.substr(closeAt, close.size()) == close)
                return std::string(page.substr(group, closeAt - group));
        }
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [head, page] = zentavo::fuzz::SplitFirstLine(zentavo::fuzz::AsText(data, size));
    Require(FindFormNumber(page) == PlainFormNumber(page), "the form number is the pattern's");
    for (const std::string_view label :
         {std::string_view("授权错误："), std::string_view("授权码："), head}) {
        Require(FindStrongText(page, label) == PlainStrongText(page, label),
                "the strong text is the pattern's");
    }
    return 0;
}
