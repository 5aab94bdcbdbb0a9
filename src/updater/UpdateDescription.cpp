#include "updater/UpdateDescription.h"

#include "platform/Codec.h"
#include "updater/SafeNames.h"
#include "updater/UpdaterArgs.h"

#include <pugixml.hpp>

#include <set>

namespace zentavo::updater {

namespace {

// Reads an element's text or, failing that, an attribute of the same name.
std::string Field(const pugi::xml_node& node, const char* name) {
    if (const auto child = node.child(name))
        return child.text().get();
    return node.attribute(name).value();
}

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

std::string Trimmed(std::string text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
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
    const auto setting = doc.select_node("/Update/Setting").node();
    UpdateDescription out;
    out.utf8Encode = Trimmed(Field(setting, "UTF8Encode")) != "0";
    const auto text = [&out](std::string bytes) {
        return out.utf8Encode ? platform::Utf8Replacing(bytes) : platform::GbkToUtf8Replacing(bytes);
    };
    out.softName = text(Trimmed(Field(setting, "SoftName")));
    out.shortName = text(Trimmed(Field(setting, "ShortName")));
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
    out.log = text(doc.select_node("/Update/Log").node().text().get());
    return out;
}

bool IsNewerVersion(const std::string& published, double running) {
    double value = 0;
    if (!ParseVersionNumber(published, value))
        value = 0;
    return static_cast<double>(static_cast<float>(value)) > running;
}

bool IsSameVersion(const std::string& a, const std::string& b) {
    double x = 0;
    double y = 0;
    return ParseVersionNumber(a, x) && ParseVersionNumber(b, y) &&
           static_cast<float>(x) == static_cast<float>(y);
}

std::optional<std::vector<FileListEntry>> ParseFileList(std::string_view xml, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return fail("filelist.xml is not XML");
    std::vector<FileListEntry> out;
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
            if (!entry.packHash.empty() && !IsSha256Hex(entry.packHash))
                return fail("bad PackHash for " + entry.name);
        } else {
            return fail("unknown Type \"" + type + "\" of " + entry.name);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace zentavo::updater
