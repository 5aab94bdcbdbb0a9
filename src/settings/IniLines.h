#pragma once

// The line model of an INI document: its text split into lines, each kept with its own line
// end, and the edits on them. Apart from ConfigStore so that the rules for reading a line
// (what is a section, a key, anything else) sit in one place, away from locking and files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::ini {

// A line break inside a value would start a new line in the file and so smuggle in keys of
// its own; values are single lines.
std::string SingleLine(std::string_view value);

// Without surrounding spaces, tabs and line breaks.
std::string_view Trim(std::string_view text);

// Section and key names are matched without regard to (ASCII) case.
bool SameName(std::string_view a, std::string_view b);

// One line of the file: its text (UTF-8) and the line end that followed it ("" for a last
// line without one).
struct Line {
    std::string text;
    std::string end;
};

// The file's text as lines. Lines end at CR LF, LF or a lone CR, as the library splits them.
std::vector<Line> SplitLines(std::string_view text);

// The lines of one document and the edits on them.
class Lines {
public:
    Lines() = default;
    explicit Lines(std::vector<Line> lines) : m_lines(std::move(lines)) {}

    // The line holding the first occurrence of the key in the section, or -1.
    long Find(std::string_view section, std::string_view key) const;
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Changes the key's first line; a new key goes after the last key of the section's
    // first block (or its header), a new section at the end.
    void Set(std::string_view section, std::string_view key, const std::string& value);
    // Removes every line of the key in the section.
    void Delete(std::string_view section, std::string_view key);
    std::string Text() const;

private:
    void EndLastLine(const std::string& end);

    std::vector<Line> m_lines;
};

} // namespace zentavo::ini
