/*
 * Checks names that come from outside before they become paths, and finds folder entries whatever
 * their letter case. SplitRelativeName refuses names that could escape or that Windows could not
 * hold, and splits the rest into components. FindEntryIgnoringCase prefers the exact spelling,
 * else the smallest case-insensitive match.
 */
#include "platform/WindowsNames.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool HasDrivePrefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

} // namespace

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::optional<std::vector<std::string>> SplitRelativeName(std::string_view name) {
    if (HasControlCharacter(name) || HasDrivePrefix(name) ||
        (!name.empty() && (name[0] == '\\' || name[0] == '/')))
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` lets the last component, which has no separator after it, be read. For "a/b", "a" is
    // read first, then "b" with end 3, then start becomes 4 and the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        // Only an exact ".." component is refused; "a..b" stays an ordinary name.
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

std::optional<fs::path> FindEntryIgnoringCase(const fs::path& folder, std::string_view name) {
    if (folder.empty() || name.empty())
        return std::nullopt;
    std::error_code ec;
    const fs::path exact = folder / fs::path(std::string(name));
    // symlink_status makes a dangling link with the exact name still count as present.
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    std::optional<std::string> best;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Keeping the smallest name in string order makes the pick independent of listing order. A
        // listing error ends the loop with what was found so far.
        if (EqualsIgnoringAsciiCase(entry, name) && (!best || entry < *best))
            best = entry;
    }
    if (!best)
        return std::nullopt;
    return folder / *best;
}

} // namespace zentavo::platform
