/*
 * Reads Wine's registry files and maps Windows drive paths onto a prefix's folders. RegFile::Parse
 * walks the text line by line, tracking the current key through a pointer into m_keys and skipping
 * the continuation lines of binary values. It files values under lower-cased, normalized key and
 * value names. WineRegistry loads each hive on first use and caches the outcome, a failed load
 * included. ReadString redirects HKLM\Software to Wow6432Node in 64-bit prefixes. ToUnixPath
 * resolves a drive letter through dosdevices, then matches each component without regard to case.
 */
#include "platform/WineRegistry.h"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/Codec.h"
#include "platform/FileIo.h"

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

// system.reg of a prefix with many programs installed runs to tens of megabytes.
constexpr std::uintmax_t kMaxRegFileBytes = 256u * 1024 * 1024;

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(LowerAscii(c) - 'a' + 10);
}

// Lower case, single separators, none at either end: "Software\\Foo\\" and "software\foo"
// name the same key.
std::string NormalizeKey(std::string_view path) {
    // For "\\Software\\\\Foo\\", the leading separator is skipped because out is empty. The
    // doubled one is skipped because out already ends in a backslash. The trailing one is popped
    // below, which leaves "software\\foo".
    std::string out;
    for (char c : path) {
        if (c == '\\') {
            if (!out.empty() && out.back() != '\\')
                out.push_back('\\');
        } else {
            out.push_back(LowerAscii(c));
        }
    }
    if (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    // The ranges pick the UTF-8 length. For example, U+00E9 takes the two-byte branch:
    // 0xC0|(0xE9>>6) gives C3 and 0x80|(0xE9&0x3F) gives A9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 code units (what Wine's \x escapes carry) to UTF-8; a surrogate without its
// partner becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // For the pair D83D DE00: (0x3D << 10) + 0x200 + 0x10000 gives U+1F600. Both units are
            // used, hence the extra ++i.
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

void PushCodePoint(std::u16string& units, char32_t cp) {
    // The reverse of the pairing in Utf16ToUtf8. It lets Unescape collect raw UTF-8 and \x escapes
    // in one UTF-16 buffer.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        units.push_back(static_cast<char16_t>(cp));
    }
}

// Length of the UTF-8 sequence at text[pos] and its code point; 0 when it is not one.
size_t DecodeUtf8At(std::string_view text, size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    // The lead byte decides the length, and a continuation byte in lead position gives 0.
    // IsValidUtf8 on just those bytes then decides whether they form a sequence.
    const size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || pos + len > text.size() || !IsValidUtf8(text.substr(pos, len)))
        return 0;
    cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    return len;
}

// Reads Wine's escaped text from text[pos] up to the unescaped `terminator`, leaving pos
// just past it. The escapes are those of C plus \xH..HHHH (one UTF-16 code unit, up to four
// hex digits) and octal \ooo; any other escaped character stands for itself. Wine writes
// non-ASCII only as \x escapes, but raw UTF-8 from a hand edit is accepted too.
std::optional<std::string> Unescape(std::string_view text, size_t& pos, char terminator) {
    std::u16string units;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == terminator) {
            ++pos;
            return Utf16ToUtf8(units);
        }
        // A byte that starts no valid sequence is kept as the code point of its own value, so
        // stray bytes never fail the line.
        if (static_cast<unsigned char>(c) >= 0x80) {
            char32_t cp = 0;
            const size_t len = DecodeUtf8At(text, pos, cp);
            PushCodePoint(units, len ? cp : static_cast<unsigned char>(c));
            pos += len ? len : 1;
            continue;
        }
        if (c != '\\') {
            units.push_back(static_cast<char16_t>(c));
            ++pos;
            continue;
        }
        // A backslash as the last character leaves the escape unfinished, so the line counts as
        // damaged.
        if (++pos >= text.size())
            return std::nullopt;
        const char e = text[pos++];
        switch (e) {
        case 'a':
            units.push_back(u'\a');
            break;
        case 'b':
            units.push_back(u'\b');
            break;
        case 'e':
            units.push_back(0x1B);
            break;
        case 'f':
            units.push_back(u'\f');
            break;
        case 'n':
            units.push_back(u'\n');
            break;
        case 'r':
            units.push_back(u'\r');
            break;
        case 't':
            units.push_back(u'\t');
            break;
        case 'v':
            units.push_back(u'\v');
            break;
        case 'x': {
            // "\x" without a hex digit after it stands for the letter x itself.
            if (pos >= text.size() || !IsHexDigit(text[pos])) {
                units.push_back(u'x');
                break;
            }
            unsigned value = 0;
            // At most four digits are read, so "\x00e9f" gives the unit 0x00E9 followed by a
            // literal 'f'.
            for (int digits = 0; digits < 4 && pos < text.size() && IsHexDigit(text[pos]); ++digits)
                value = value * 16 + HexValue(text[pos++]);
            units.push_back(static_cast<char16_t>(value));
            break;
        }
        default:
            // One to three octal digits: "\101" gives 65, and the largest, "\777", gives 511,
            // which fits a code unit.
            if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                for (int digits = 1;
                     digits < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7';
                     ++digits)
                    value = value * 8 + static_cast<unsigned>(text[pos++] - '0');
                units.push_back(static_cast<char16_t>(value));
            } else {
                // Any other escaped character, backslash and quote among them, stands for itself.
                // A non-ASCII byte after the backslash keeps its byte value.
                PushCodePoint(units, static_cast<unsigned char>(e));
            }
        }
    }
    return std::nullopt; // no terminator: a damaged line
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    // '\r' is trimmed as well, so files with CRLF line ends parse like LF ones.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The data of a value line, after "=". Windows keeps a string up to its first NUL, which is
// what a program reading it as a C string sees.
RegValue ParseData(std::string_view data) {
    RegValue value;
    std::optional<std::string> text;
    // pos starts just past the opening quote: 1 after a lone quote, or 8 after the eight
    // characters of the expand-string prefix.
    size_t pos = 1;
    if (StartsWith(data, "\"")) {
        value.kind = RegValue::Kind::String;
        text = Unescape(data, pos, '"');
    } else if (StartsWith(data, "str(2):\"")) {
        value.kind = RegValue::Kind::ExpandString;
        pos = 8;
        text = Unescape(data, pos, '"');
    }
    if (!text)
        return RegValue{}; // dword:, hex:, hex(n):, str(7): and anything damaged
    if (const size_t nul = text->find('\0'); nul != std::string::npos)
        text->resize(nul);
    value.text = std::move(*text);
    return value;
}

} // namespace

RegFile RegFile::Parse(std::string_view text) {
    RegFile file;
    // values stays null until a key header parses, and it is reset by a header whose name is
    // damaged. Value lines seen meanwhile are dropped rather than filed under the wrong key.
    std::map<std::string, RegValue>* values = nullptr;
    bool continuation = false;
    bool first = true;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = TrimRight(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);

        if (first) {
            first = false;
            if (StartsWith(line, "\xEF\xBB\xBF"))
                line.remove_prefix(3);
            // A first line other than the header, after an optional BOM, yields an empty RegFile.
            if (line != "WINE REGISTRY Version 2")
                return RegFile{};
            continue;
        }
        // Binary values run over several lines, each but the last ending in a backslash.
        if (continuation) {
            continuation = !line.empty() && line.back() == '\\';
            continue;
        }
        line = TrimLeft(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '#') {
            // Only an #arch= line before the first valid key header counts. Any other value leaves
            // m_arch empty, which Is64Bit reads as not 64-bit.
            if (!values && StartsWith(line, "#arch=")) {
                // Only the two architectures Wine writes; a damaged line says nothing.
                std::string arch = Lower(TrimLeft(line.substr(6)));
                file.m_arch = arch == "win32" || arch == "win64" ? std::move(arch) : "";
            }
            continue; // #time=, #class=, #link and other metadata of the key
        }
        if (line.front() == '[') {
            size_t pos = 1;
            const auto name = Unescape(line, pos, ']');
            // operator[] creates the key even if no values follow, so HasKey also sees empty keys.
            // A repeated header adds to the same map.
            values = name ? &file.m_keys[NormalizeKey(*name)] : nullptr;
            continue;
        }
        if (line.front() != '"' && line.front() != '@')
            continue;

        std::optional<std::string> name;
        size_t pos = 1;
        // "@" names a key's default value. Find maps an empty value name to "@" as well. pos stays
        // 1, just past the '@'.
        if (line.front() == '@')
            name = "@";
        else
            name = Unescape(line, pos, '"');
        // A failed name leaves rest empty, so the check below skips the line.
        std::string_view rest = name ? TrimLeft(line.substr(pos)) : std::string_view();
        if (!name || rest.empty() || rest.front() != '=')
            continue;
        const std::string_view data = TrimLeft(rest.substr(1));
        if (StartsWith(data, "hex"))
            continuation = data.back() == '\\';
        if (values)
            (*values)[Lower(*name)] = ParseData(data);
    }
    return file;
}

std::optional<RegFile> RegFile::Load(const fs::path& file) {
    const auto text = ReadFileLimited(file, kMaxRegFileBytes);
    // Checking the header here turns a file that ReadFileLimited does not return, or a foreign
    // one, into nullopt. Parse alone would give an empty RegFile instead.
    if (!text || !StartsWith(StripUtf8Bom(*text), "WINE REGISTRY Version 2"))
        return std::nullopt;
    return Parse(*text);
}

const RegValue* RegFile::Find(std::string_view keyPath, std::string_view valueName) const {
    const auto key = m_keys.find(NormalizeKey(keyPath));
    if (key == m_keys.end())
        return nullptr;
    // An empty value name asks for the default value, stored as "@".
    const auto value = key->second.find(valueName.empty() ? "@" : Lower(valueName));
    return value == key->second.end() ? nullptr : &value->second;
}

bool RegFile::HasKey(std::string_view keyPath) const {
    return m_keys.count(NormalizeKey(keyPath)) != 0;
}

WineRegistry::WineRegistry(fs::path prefix) : m_prefix(std::move(prefix)) {}

const RegFile* WineRegistry::Hive(RegHive hive) const {
    const bool machine = hive == RegHive::LocalMachine;
    // The references pick the hive's cache slot. Each hive is read at most once per WineRegistry,
    // and a failed load stays cached as nullopt.
    bool& loaded = machine ? m_systemLoaded : m_userLoaded;
    std::optional<RegFile>& file = machine ? m_system : m_user;
    if (!loaded) {
        file = RegFile::Load(m_prefix / (machine ? "system.reg" : "user.reg"));
        loaded = true;
    }
    return file ? &*file : nullptr;
}

bool WineRegistry::Is64Bit() const {
    const RegFile* system = Hive(RegHive::LocalMachine);
    // m_arch holds only "win32", "win64" or nothing, so a prefix without an #arch line is treated
    // as 32-bit.
    return system && system->Arch() == "win64";
}

std::optional<std::string> WineRegistry::ReadString(RegHive hive, std::string_view keyPath,
                                                    std::string_view valueName) const {
    const RegFile* file = Hive(hive);
    if (!file)
        return std::nullopt;
    std::string key = NormalizeKey(keyPath);
    // A 32-bit program on 64-bit Windows sees HKLM\Software through the registry
    // redirector, which stores its keys below Software\Wow6432Node.
    const std::string software = "software\\";
    // In a win64 prefix, "Software\\Foo" becomes "software\\wow6432node\\foo". A key already below
    // wow6432node is left as it is, and the lower-cased key makes these prefix tests case-blind.
    if (hive == RegHive::LocalMachine && Is64Bit() && StartsWith(key, software) &&
        !StartsWith(key, software + "wow6432node")) {
        key = software + "wow6432node\\" + key.substr(software.size());
    }
    const RegValue* value = file->Find(key, valueName);
    // Kind::Other covers dword, binary and damaged data, none of which has text to return.
    if (!value || value->kind == RegValue::Kind::Other)
        return std::nullopt;
    return value->text;
}

namespace {

// Wine looks names up without regard to case, as Windows does; an exact match wins.
fs::path FindEntry(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // When nothing matches, folder/name is still returned, so the caller gets a path that does not
    // exist rather than no path.
    if (fs::exists(folder / name, ec))
        return folder / name;
    const std::string wanted = Lower(name);
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (Lower(it->path().filename().string()) == wanted)
            return it->path();
    }
    return folder / name;
}

} // namespace

std::optional<fs::path> WineRegistry::ToUnixPath(std::string_view windowsPath) const {
    // Requires a letter followed by ':' at the start. "C:" alone names the drive's root.
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        return std::nullopt;
    const char letter = LowerAscii(windowsPath[0]);
    if (letter < 'a' || letter > 'z')
        return std::nullopt;
    const std::string_view rest = windowsPath.substr(2);
    if (!rest.empty() && rest.front() != '\\' && rest.front() != '/')
        return std::nullopt; // "C:Games" is relative to the drive's current folder

    std::error_code ec;
    const fs::path dosdevices = m_prefix / "dosdevices";
    fs::path drive;
    // The lower-case link name is tried before the upper-case one. The first that exists decides,
    // even if canonical then fails on it.
    for (const std::string& link : {std::string(1, letter) + ":",
                                    std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":"}) {
        if (fs::exists(dosdevices / link, ec)) {
            // canonical follows the dosdevices link to the folder the drive really maps to.
            drive = fs::canonical(dosdevices / link, ec);
            if (ec)
                drive.clear();
            break;
        }
    }
    if (drive.empty() || !fs::is_directory(drive, ec))
        return std::nullopt;

    // ".." is resolved by name as Windows does, and never climbs above the drive's root.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        // For "C:\\a\\..\\..\\b", the parts end as {"b"}, because the second ".." finds the list
        // already empty.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    fs::path path = drive;
    for (const std::string& part : parts)
        path = FindEntry(path, part);
    return path;
}

} // namespace zentavo::platform
