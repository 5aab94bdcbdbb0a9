/*
 * Keeps an INI document as a list of lines, each with its own line end, so that Text() gives back
 * every untouched line byte for byte. MeaningOf reads a line as a header, a key or anything else.
 * Find walks the lines, tracking the current section, and Get, Set and Delete all go through it.
 * Set edits a found line in place, or places a new line by a second walk over the same meanings.
 */
#include "settings/IniLines.h"

namespace zentavo::ini {

namespace {

// Used only when no line of the document has an end yet; LineEndOf otherwise takes the file's own.
constexpr std::string_view kCrLf = "\r\n";

// Only these four ASCII characters count as space; any other whitespace stays part of names and
// values.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What a line means, read as the INI library reads it: a section header "[name]", a
// "key = value" line, or anything else (comments, blank lines, lines without "=").
struct LineMeaning {
    enum Kind { Other, Section, Key } kind = Other;
    std::string_view name;
    std::string_view value;
};

LineMeaning MeaningOf(std::string_view text) {
    // Windows' reader, like the library, stops at a NUL: what follows is not part of the line.
    text = text.substr(0, text.find('\0'));
    const std::string_view body = Trim(text);
    LineMeaning meaning;
    // A line starting with ';' or '#' after trimming is a comment, even if it holds '=' or '['.
    if (body.empty() || body.front() == ';' || body.front() == '#')
        return meaning;
    if (body.front() == '[') {
        const auto close = body.find(']');
        // A header without ']' is no header: the line is Other, and the keys below it stay in the
        // previous section.
        if (close == std::string_view::npos)
            return meaning;
        meaning.kind = LineMeaning::Section;
        // Text after the first ']' is ignored, so "[ setting ] x" names section "setting".
        meaning.name = Trim(body.substr(1, close - 1));
        return meaning;
    }
    // The first '=' splits the line and any later ones belong to the value: "Name = a=b" gives key
    // "Name" and value "a=b".
    const auto equals = body.find('=');
    if (equals == std::string_view::npos)
        return meaning;
    const std::string_view key = Trim(body.substr(0, equals));
    // A line such as "= x" has no key and reads as Other.
    if (key.empty())
        return meaning;
    meaning.kind = LineMeaning::Key;
    meaning.name = key;
    meaning.value = Trim(body.substr(equals + 1));
    return meaning;
}

// The line end new lines get: the one the file already uses, CR LF in a new file.
std::string LineEndOf(const std::vector<Line>& lines) {
    for (const auto& line : lines) {
        if (!line.end.empty())
            return line.end;
    }
    return std::string(kCrLf);
}

} // namespace

std::string SingleLine(std::string_view value) {
    // Each CR and each LF becomes a space rather than being removed, so a CR LF pair gives two
    // spaces and the length is kept.
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only A-Z are folded; every other byte, each byte of a UTF-8 character included, must match
// exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    // Empty text gives no lines, and a text that ends in a line end gives no empty last line: "a"
    // CR LF "b" LF becomes ("a", CR LF) and ("b", LF).
    while (start < text.size()) {
        const auto stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) {
            lines.push_back({std::string(text.substr(start)), ""});
            break;
        }
        // A CR counts as CR LF only when an LF follows at once; a CR at the very end is a
        // one-character end of its own.
        const std::size_t endSize =
            text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1;
        lines.push_back({std::string(text.substr(start, stop - start)),
                         std::string(text.substr(stop, endSize))});
        start = stop + endSize;
    }
    return lines;
}

// Because current starts empty, section "" finds the keys above the first header. Every header
// resets current, so a section split into several blocks is searched in all of them.
long Lines::Find(std::string_view section, std::string_view key) const {
    std::string_view current; // lines before the first header belong to no section
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const LineMeaning meaning = MeaningOf(m_lines[i].text);
        if (meaning.kind == LineMeaning::Section)
            current = meaning.name;
        else if (meaning.kind == LineMeaning::Key && SameName(current, section) &&
                 SameName(meaning.name, key))
            return static_cast<long>(i);
    }
    return -1;
}

std::optional<std::string> Lines::Get(std::string_view section, std::string_view key) const {
    const long at = Find(section, key);
    if (at < 0)
        return std::nullopt;
    return std::string(MeaningOf(m_lines[static_cast<std::size_t>(at)].text).value);
}

void Lines::Set(std::string_view section, std::string_view key, const std::string& value) {
    const long at = Find(section, key);
    if (at >= 0) {
        // The key keeps the spelling it has in the file.
        Line& line = m_lines[static_cast<std::size_t>(at)];
        // The line is rebuilt as "name = value", so its former spacing is replaced; later
        // duplicates of the key are left as they are.
        line.text = std::string(MeaningOf(line.text).name) + " = " + value;
        return;
    }
    const std::string end = LineEndOf(m_lines);
    const Line added{std::string(key) + " = " + value, end};
    // After the last key of the section's first block (or its header).
    std::string_view current;
    // For the empty section, the keys before the first header are the block, and the first header
    // ends the walk.
    bool inSection = section.empty();
    long after = -1;
    bool found = section.empty();
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const LineMeaning meaning = MeaningOf(m_lines[i].text);
        if (meaning.kind == LineMeaning::Section) {
            // Only the section's first block counts: the next header stops the walk, so later
            // blocks of the same name never receive the new key.
            if (inSection && found)
                break;
            current = meaning.name;
            inSection = SameName(current, section);
            if (inSection) {
                found = true;
                after = static_cast<long>(i);
            }
        } else if (meaning.kind == LineMeaning::Key && inSection) {
            after = static_cast<long>(i);
        }
    }
    if (!found) {
        // The last line gets an end first, so the new header does not join a last line that lacked
        // one.
        EndLastLine(end);
        m_lines.push_back({"[" + std::string(section) + "]", end});
        m_lines.push_back(added);
        return;
    }
    // Only the empty section reaches this with no anchor (no keys before the first header), so the
    // new key goes to the very top, above any comments.
    if (after < 0) { // keys of no section go first
        m_lines.insert(m_lines.begin(), added);
        return;
    }
    Line& before = m_lines[static_cast<std::size_t>(after)];
    // The anchor may be a last line without an end; giving it one keeps the inserted line from
    // joining it.
    if (before.end.empty())
        before.end = end;
    m_lines.insert(m_lines.begin() + after + 1, added);
}

void Lines::Delete(std::string_view section, std::string_view key) {
    // Find starts again from the top after each erase, so every occurrence in every block of the
    // section goes.
    for (long at = Find(section, key); at >= 0; at = Find(section, key))
        m_lines.erase(m_lines.begin() + at);
}

std::string Lines::Text() const {
    std::string out;
    for (const auto& line : m_lines)
        out.append(line.text).append(line.end);
    return out;
}

void Lines::EndLastLine(const std::string& end) {
    if (!m_lines.empty() && m_lines.back().end.empty())
        m_lines.back().end = end;
}

} // namespace zentavo::ini
