#include "backup/UserDataScan.h"

#include <algorithm>
#include <regex>
#include <system_error>

namespace zentavo {

namespace fs = std::filesystem;

namespace {

// Both patterns are matched against the whole text, case-sensitively. They run on UTF-8,
// where no byte of a multi-byte character can pass for "_", "." or "\".
const std::regex& FilePattern() {
    static const std::regex re(R"(([^_]+)_([^\.]+)\.dat\.addon)", std::regex::ECMAScript);
    return re;
}

// The lazy first group takes one folder name, the second the rest; the greedy ".*" makes
// the last "userdata\" that still has two folder levels after it win.
const std::regex& FolderPattern() {
    static const std::regex re(R"(.*userdata\\(.*?)\\(.*))", std::regex::ECMAScript);
    return re;
}

std::string WindowsForm(const fs::path& folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

void ScanFolder(const fs::path& folder, std::vector<UserDataItem>& items) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });

    for (const auto& entry : entries) {
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            // A link to a folder is not followed: a loop of links would never end, and the
            // game itself never makes one.
            if (entry.is_symlink(typeError))
                continue;
            ScanFolder(entry.path(), items);
            continue;
        }
        if (!entry.is_regular_file(typeError))
            continue;
        UserDataItem item;
        if (!MatchSettingsFileName(entry.path().filename().string(), item.server, item.role))
            continue;
        if (!MatchUserDataFolder(WindowsForm(folder), item.account, item.region))
            continue;
        item.folder = folder;
        items.push_back(std::move(item));
    }
}

} // namespace

bool MatchSettingsFileName(const std::string& fileName, std::string& server, std::string& role) {
    std::smatch m;
    if (!std::regex_match(fileName, m, FilePattern()))
        return false;
    server = m[1];
    role = m[2];
    return true;
}

bool MatchUserDataFolder(const std::string& windowsFolderPath, std::string& account,
                         std::string& region) {
    std::smatch m;
    if (!std::regex_match(windowsFolderPath, m, FolderPattern()))
        return false;
    account = m[1];
    region = m[2];
    return true;
}

std::vector<UserDataItem> ScanUserData(const fs::path& userDataFolder) {
    std::vector<UserDataItem> items;
    ScanFolder(userDataFolder, items);
    return items;
}

std::vector<fs::path> SettingsFilesOf(const UserDataItem& item) {
    const std::string base = item.server + "_" + item.role;
    std::vector<fs::path> files;
    for (const char* suffix : {".dat.addon", ".dat"}) {
        const fs::path file = item.folder / (base + suffix);
        std::error_code ec;
        if (fs::is_regular_file(file, ec))
            files.push_back(file);
    }
    return files;
}

} // namespace zentavo
