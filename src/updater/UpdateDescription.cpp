/*
 * Turns the two update documents into structs. ParseUpdateDescription reads update.xml leniently:
 * missing fields become empty, its texts are converted to UTF-8, and only http or https servers
 * are kept, each given a trailing slash. ParseFileList reads the signed filelist.xml strictly and
 * refuses the whole list at its first bad field, using IsSha256Hex to check each hash and
 * lower-case it in place, and ParseUtcTime for Expires. Field and Trimmed serve only the
 * description parser.
 */
#include "updater/UpdateDescription.h"

#include "platform/Codec.h"
#include "platform/ReleaseVersion.h"
#include "updater/SafeNames.h"

#include <pugixml.hpp>

#include <ctime>
#include <set>

namespace zentavo::updater {

namespace {

// Reads an element's text or, failing that, an attribute of the same name.
std::string Field(const pugi::xml_node& node, const char* name) {
    // A child element wins over an attribute of the same name even when its text is empty; with
    // neither present the result is "".
    if (const auto child = node.child(name))
        return child.text().get();
    return node.attribute(name).value();
}

// Upper-case A–F are lowered in place while checking, so stored hashes compare equal to lower-case
// digests; a text that fails may be left partly lowered.
bool IsSha256Hex(std::string& text) {
    if (text.size() != 64)
        return false;
    for (char& c : text) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// For example, " 3.05\r\n" gives "3.05"; an empty or all-blank text gives "".
std::string Trimmed(std::string text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    // find_last_not_of cannot return npos here, since a non-blank character was already found.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

std::optional<UpdateDescription> ParseUpdateDescription(std::string_view xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return std::nullopt;
    const auto versionNode = doc.select_node("/Update/Setting/Version").node();
    if (!versionNode)
        return std::nullopt;
    // This node exists because Version was found beneath it.
    const auto setting = doc.select_node("/Update/Setting").node();
    UpdateDescription out;
    // Only an explicit "0" selects the legacy code page; a missing or any other value means UTF-8.
    out.utf8Encode = Trimmed(Field(setting, "UTF8Encode")) != "0";
    const auto text = [&out](std::string bytes) {
        return out.utf8Encode ? platform::Utf8Replacing(bytes)
                              : platform::GbkToUtf8Replacing(bytes);
    };
    out.softName = text(Trimmed(Field(setting, "SoftName")));
    out.shortName = text(Trimmed(Field(setting, "ShortName")));
    // MainExe, AdCode, Version and Addr keep their raw bytes; only display texts pass through the
    // converter.
    out.mainExe = Trimmed(Field(setting, "MainExe"));
    out.adCode = Trimmed(Field(setting, "AdCode"));
    out.version = Trimmed(versionNode.text().get());
    for (const auto& server : setting.child("ServerGroup").children("Server")) {
        UpdateServer entry{text(Trimmed(Field(server, "Name"))), Trimmed(Field(server, "Addr"))};
        if (!entry.addr.starts_with("http://") && !entry.addr.starts_with("https://"))
            continue;
        if (!entry.addr.ends_with("/"))
            entry.addr += "/";
        out.servers.push_back(std::move(entry));
    }
    // A missing Log gives an empty change log.
    out.log = text(doc.select_node("/Update/Log").node().text().get());
    return out;
}

std::optional<FileList> ParseFileList(std::string_view xml, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return fail("filelist.xml is not XML");
    const auto root = doc.child("Files");
    if (!root)
        return fail("filelist.xml has no Files element");
    FileList out;
    out.version = root.attribute("Version").value();
    out.mainExe = root.attribute("MainExe").value();
    const std::string expires = root.attribute("Expires").value();
    // The header fields are checked before any File, so a bad header is reported even when the
    // entries are fine.
    if (!platform::ParseReleaseVersion(out.version))
        return fail("no signed Version (\"" + out.version + "\")");
    if (!IsSafeRelativeName(out.mainExe))
        return fail("no safe signed MainExe (\"" + out.mainExe + "\")");
    const auto expiresAt = ParseUtcTime(expires);
    if (!expiresAt)
        return fail("no signed Expires (\"" + expires + "\")");
    out.expires = *expiresAt;
    std::set<std::string> names;
    for (const auto& found : doc.select_nodes("/Files/File")) {
        const auto node = found.node();
        FileListEntry entry;
        entry.name = node.attribute("Name").value();
        entry.hash = node.attribute("Hash").value();
        entry.packHash = node.attribute("PackHash").value();
        const std::string type = node.attribute("Type").value();
        if (!IsSafeRelativeName(entry.name))
            return fail("unsafe file name \"" + entry.name + "\"");
        // Duplicates are exact string matches, recorded before the hash check.
        if (!names.insert(entry.name).second)
            return fail("file listed twice: " + entry.name);
        if (!IsSha256Hex(entry.hash))
            return fail("no SHA-256 Hash for " + entry.name);
        if (type == "zipsinglefile") {
            entry.type = FileType::ZipSingleFile;
            if (!IsSha256Hex(entry.packHash))
                return fail("no SHA-256 PackHash for " + entry.name);
        } else if (type == "zippackage") {
            entry.type = FileType::ZipPackage;
            // For a package the PackHash is optional, but when given it must be SHA-256 hex too.
            if (!entry.packHash.empty() && !IsSha256Hex(entry.packHash))
                return fail("bad PackHash for " + entry.name);
        } else {
            return fail("unknown Type \"" + type + "\" of " + entry.name);
        }
        out.files.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::int64_t> ParseUtcTime(const std::string& text) {
    // Exactly 2027-01-13T12:00:00Z: the shape is checked here, the calendar by the C library.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size())
        return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // Each 'd' needs a digit and every other position its exact character, so
        // "2027-1-13T12:00:00Z" already fails the length test.
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return std::nullopt;
    }
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (!end || *end != '\0')
        return std::nullopt;
    // The copy is needed because timegm normalises tm in place; comparing the fields afterwards
    // exposes any roll-over, such as day 30 of February becoming day 2 of March.
    const std::tm asRead = tm;
    const std::time_t seconds = ::timegm(&tm);
    // timegm normalises 2027-02-30 into March: such a date is no date.
    if (seconds == static_cast<std::time_t>(-1) || tm.tm_mday != asRead.tm_mday ||
        tm.tm_mon != asRead.tm_mon || tm.tm_hour != asRead.tm_hour || tm.tm_min != asRead.tm_min ||
        tm.tm_sec != asRead.tm_sec)
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

} // namespace zentavo::updater
