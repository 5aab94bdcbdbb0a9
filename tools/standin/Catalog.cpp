/*
 * Builds what one add-on mirror serves from a folder of add-on folders. It reads the optional
 * DeleteFile.txt and each non-hidden subfolder's info.ini, and lists each add-on's files in sorted
 * order. Add-ons whose info.ini is unusable, or whose texts or names cannot be converted to GBK,
 * are dropped with a warning. The kept add-ons then yield a Config.ini text with an interface
 * list, the delete list and one file section per add-on, converted to GBK as a whole. They also
 * yield an Interface.zip written under workDir and read back into memory.
 */
#include "Catalog.h"

#include "Text.h"
#include "ZipWriter.h"
#include "platform/Codec.h"

// Debian's SimpleIni keeps its template bodies behind SI_IMPLEMENTATION; the texts are
// already UTF-8 here, so no conversion is wanted.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <algorithm>
#include <ctime>
#include <sstream>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

// A field of the four-part catalog value may not hold the separator itself.
std::string CatalogField(std::string text) {
    // The catalog value joins version, title, description and author with '/', so a slash inside a
    // field would shift the later fields. It is swapped for a three-byte full-width character, so
    // "A/B" stays one field. CR and LF become spaces to keep the value on a single ini line.
    std::string out;
    for (char c : text) {
        if (c == '/')
            out += "\xEF\xBC\x8F"; // FULLWIDTH SOLIDUS
        else if (c == '\r' || c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// A folder that cannot be opened yields an empty list, because the error code is dropped. Sorting
// makes the file lists, Config.ini and zip order the same on every run.
std::vector<fs::path> SortedChildren(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Walks the folder depth-first, adding each folder before its contents, with names joined by '/'.
// For example, prefix "Foo" and child sub/a.lua give folder "Foo/sub" and file "Foo/sub/a.lua".
// Entries that are neither folders nor regular files are skipped.
void ListFiles(const fs::path& folder, const std::string& prefix, std::vector<std::string>& files,
               std::vector<std::string>& folders) {
    for (const auto& child : SortedChildren(folder)) {
        const std::string name = prefix + "/" + child.filename().string();
        std::error_code ec;
        if (fs::is_directory(child, ec)) {
            folders.push_back(name);
            ListFiles(child, name, files, folders);
        } else if (fs::is_regular_file(child, ec)) {
            files.push_back(name);
        }
    }
}

// Config.ini lists paths with backslashes, while the in-memory names use '/'.
std::string Backslashes(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

bool ReadAddon(const fs::path& folder, MirrorAddon& addon, std::string& why) {
    // Set before any check, so a failure warning can still name the folder.
    addon.name = folder.filename().string();
    const auto bytes = ReadFileBytes(folder / "info.ini");
    if (!bytes) {
        why = "no info.ini";
        return false;
    }
    const std::string text = platform::DecodeGameText(*bytes);
    CSimpleIniA ini; // section and key names without regard to case
    ini.SetUnicode(true);
    if (ini.LoadData(text.data(), text.size()) < 0) {
        why = "info.ini does not parse";
        return false;
    }
    // The section to read is named after the folder itself.
    const char* section = addon.name.c_str();
    addon.version = Trim(ini.GetValue(section, "Zivu_version", ""));
    // Version is not passed through CatalogField, so a slash makes the add-on unusable rather than
    // being replaced.
    if (addon.version.empty() || addon.version.find('/') != std::string::npos) {
        why = "no usable Zivu_version in section [" + addon.name + "]";
        return false;
    }
    // Title falls back to the folder name and description to empty, while author falls back to a
    // fixed text.
    addon.title = CatalogField(ini.GetValue(section, "name", addon.name.c_str()));
    addon.description = CatalogField(ini.GetValue(section, "desc", ""));
    addon.author = CatalogField(ini.GetValue(section, "author", "佚名"));
    return true;
}

} // namespace

bool BuildMirrorCatalog(const fs::path& tree, const fs::path& workDir, MirrorCatalog& out,
                        std::string& error) {
    // Cleared first, so nothing from an earlier call is left in `out`.
    out = MirrorCatalog{};
    out.tree = tree;
    std::error_code ec;
    // A failure here is ignored and only shows up once the zip cannot be created.
    fs::create_directories(workDir, ec);

    // [DeleteFile]
    if (const auto list = ReadFileBytes(tree / "DeleteFile.txt")) {
        std::istringstream lines(*list);
        std::string line;
        // Lines are trimmed, and blank lines or lines starting with '#' are skipped.
        while (std::getline(lines, line)) {
            line = Trim(line);
            if (!line.empty() && line[0] != '#')
                out.deleteList.push_back(Backslashes(line));
        }
    }

    // Folder names are needed only for zip entries, so they are kept beside the add-on instead of
    // inside MirrorAddon.
    struct Packed {
        MirrorAddon addon;
        std::vector<std::string> folders;
    };
    std::vector<Packed> packed;
    for (const auto& child : SortedChildren(tree)) {
        // Plain files at the top level and folders starting with '.' are not add-ons.
        if (!fs::is_directory(child, ec) || child.filename().string().starts_with("."))
            continue;
        Packed item;
        std::string why;
        if (!ReadAddon(child, item.addon, why)) {
            out.warnings.push_back(child.filename().string() + ": " + why);
            continue;
        }
        ListFiles(child, item.addon.name, item.addon.files, item.folders);
        // Checking every name and text here lets the zip loop dereference Utf8ToGbk results
        // unchecked. Versions and delete-list entries are not checked, so the whole Config.ini
        // text can still fail to convert below.
        bool encodable = platform::Utf8ToGbk(item.addon.name).has_value() &&
                         platform::Utf8ToGbk(item.addon.title).has_value() &&
                         platform::Utf8ToGbk(item.addon.description).has_value() &&
                         platform::Utf8ToGbk(item.addon.author).has_value();
        for (const auto& f : item.addon.files)
            encodable = encodable && platform::Utf8ToGbk(f).has_value();
        for (const auto& f : item.folders)
            encodable = encodable && platform::Utf8ToGbk(f).has_value();
        if (!encodable) {
            out.warnings.push_back(item.addon.name + ": a text or file name has no GBK form");
            continue;
        }
        packed.push_back(std::move(item));
    }

    // Config.ini, written as the maker's Windows tools write it: GBK, CRLF, a `num` per section.
    std::string ini;
    ini += "[interface]\r\n";
    // `num` counts only the kept add-ons, matching the lines that follow.
    ini += "num=" + std::to_string(packed.size()) + "\r\n";
    for (const auto& p : packed) {
        const auto& a = p.addon;
        ini += a.name + "=" + a.version + "/" + a.title + "/" + a.description + "/" + a.author +
               "\r\n";
    }
    ini += "\r\n[DeleteFile]\r\n";
    ini += "num=" + std::to_string(out.deleteList.size()) + "\r\n";
    // Keys are 0-based indices, so three entries give keys 0, 1 and 2 under num=3.
    for (std::size_t i = 0; i < out.deleteList.size(); ++i)
        ini += std::to_string(i) + "=" + out.deleteList[i] + "\r\n";
    // Each add-on's section lists only its files, not its folders.
    for (const auto& p : packed) {
        const auto& a = p.addon;
        ini += "\r\n[" + a.name + "]\r\n";
        ini += "num=" + std::to_string(a.files.size()) + "\r\n";
        for (std::size_t i = 0; i < a.files.size(); ++i)
            ini += std::to_string(i) + "=" + Backslashes(a.files[i]) + "\r\n";
    }
    const auto gbk = platform::Utf8ToGbk(ini);
    if (!gbk) {
        error = "Config.ini has no GBK form";
        return false;
    }
    out.configIni = *gbk;

    // Interface.zip: the folder Interface with every add-on, as the full package is unpacked
    // into the game folder.
    const fs::path zipPath = workDir / "Interface.zip";
    {
        ZipWriter zip(zipPath);
        if (!zip.IsOpen()) {
            error = "cannot create " + zipPath.string();
            return false;
        }
        const std::time_t now = std::time(nullptr);
        // The top folder and subfolders are stamped with the current time, while each add-on's own
        // folder gets its modification time.
        zip.AddFolder("Interface/", now);
        for (const auto& p : packed) {
            const fs::path root = tree / p.addon.name;
            zip.AddFolder(*platform::Utf8ToGbk("Interface/" + p.addon.name + "/"),
                          ToTimeT(fs::last_write_time(root, ec)));
            for (const auto& folder : p.folders)
                zip.AddFolder(*platform::Utf8ToGbk("Interface/" + folder + "/"), now);
            for (const auto& file : p.addon.files) {
                const fs::path source = tree / fs::path(file);
                const auto data = ReadFileBytes(source);
                // A file that vanished after listing fails the whole build.
                if (!data) {
                    error = "cannot read " + source.string();
                    return false;
                }
                zip.AddFile(*platform::Utf8ToGbk("Interface/" + file), *data,
                            ToTimeT(fs::last_write_time(source, ec)));
            }
        }
        if (!zip.Close()) {
            error = "cannot write " + zipPath.string();
            return false;
        }
    }
    // The finished zip is kept in memory as bytes, so the caller needs nothing from workDir.
    const auto zipBytes = ReadFileBytes(zipPath);
    if (!zipBytes) {
        error = "cannot read back " + zipPath.string();
        return false;
    }
    out.interfaceZip = *zipBytes;
    // Add-ons are moved out only on success, so a failed build leaves `addons` empty. Warnings,
    // the delete list and Config.ini may already be filled.
    for (auto& p : packed)
        out.addons.push_back(std::move(p.addon));
    return true;
}

} // namespace zentavo::standin
