#include "GameMaker.h"

#include "Text.h"

#include <ctime>
#include <iostream>
#include <regex>
#include <sstream>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

struct Edition {
    const char* name;      // sample folder name
    const char* subkey;    // registry subkey
    const char* binFolder; // below the installation root
};
// installed.txt names editions by the first field; any name other than "exp" goes to the "zhcn"
// bin folder.
constexpr Edition kEditions[] = {{"formal", "zhcn_PakV3", "zhcn"}, {"exp", "zhcn_exp", "zhcn_exp"}};

bool WriteExecutable(const fs::path& file, const std::string& text) {
    if (!WriteFileBytes(file, text))
        return false;
    std::error_code ec;
    // The mode becomes exactly rwxr-xr-x; a failed permission change returns false even though the
    // file was written.
    fs::permissions(file,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    return !ec;
}

// Registry strings escape each backslash and double quote with one more backslash, so C:\a"b
// becomes C:\\a\"b.
std::string RegEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

std::string RegHeaderTime() {
    // Wine notes each key's last write as a FILETIME in hex.
    const unsigned long long filetime =
        (static_cast<unsigned long long>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL;
    std::ostringstream out;
    // The output ends the "[key]" header with a seconds value, then adds a "#time=" line with the
    // hex FILETIME computed above.
    out << std::time(nullptr) << "\n#time=" << std::hex << filetime << "\n";
    return out.str();
}

// Copies a catalog add-on and gives its info.ini the installed version. info.ini stays in
// its legacy bytes; only the ASCII line "Zivu_version=..." is rewritten.
bool InstallAddon(const fs::path& source, const fs::path& target, const std::string& version,
                  std::string& error) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // overwrite_existing lets a rerun over the same prefix refresh add-ons that are already
    // installed.
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             ec);
    if (ec) {
        error = "cannot copy " + source.string() + ": " + ec.message();
        return false;
    }
    const auto ini = ReadFileBytes(target / "info.ini");
    if (!ini) {
        error = "no info.ini in " + source.string();
        return false;
    }
    // Only a key at the start of the text or just after a newline counts. icase also accepts other
    // spellings of the key and keeps them, and [^\r\n]* stops before a CR, so CRLF endings
    // survive. Only the first match is rewritten: "Zivu_version=1.0\r\n" with version "1.3"
    // becomes "Zivu_version=1.3\r\n".
    static const std::regex line(R"((^|\n)(Zivu_version[ \t]*=)[^\r\n]*)", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(*ini, match, line)) {
        error = "no Zivu_version in " + (source / "info.ini").string();
        return false;
    }
    const std::string rewritten =
        match.prefix().str() + match[1].str() + match[2].str() + version + match.suffix().str();
    return WriteFileBytes(target / "info.ini", rewritten);
}

} // namespace

bool MakeGame(const fs::path& prefix, const fs::path& sample, const std::string& arch,
              std::string& error) {
    if (arch != "win64" && arch != "win32") {
        error = "arch must be win64 or win32";
        return false;
    }
    const bool win64 = arch == "win64";
    std::error_code ec;
    // Wine maps drive C: through dosdevices/c:. symlink_status also sees a dangling link, so an
    // existing link is left as it is.
    fs::create_directories(prefix / "drive_c", ec);
    fs::create_directories(prefix / "dosdevices", ec);
    if (!fs::exists(fs::symlink_status(prefix / "dosdevices" / "c:", ec)))
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:", ec);
    if (ec) {
        error = "cannot prepare " + prefix.string() + ": " + ec.message();
        return false;
    }

    const std::string programFiles = win64 ? "Program Files (x86)" : "Program Files";
    const fs::path root = prefix / "drive_c" / programFiles / "Kingsoft" / "JX3";
    const std::string winRoot = "C:\\" + programFiles + "\\Kingsoft\\JX3";
    const std::string keyBase =
        win64 ? "Software\\Wow6432Node\\kingsoft\\JX3" : "Software\\kingsoft\\JX3";

    // system.reg opens with the base key as an empty section, then gets one section per edition
    // whose installPath is the Windows path of that edition's bin folder.
    std::string reg =
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=" + arch + "\n\n[" +
        RegEscape(keyBase) + "] " + RegHeaderTime() + "\n";
    for (const auto& edition : kEditions) {
        const fs::path game = root / "bin" / edition.binFolder;
        fs::create_directories(game / "Interface", ec);
        fs::create_directories(game / "userdata", ec);
        if (!WriteFileBytes(game / "Jx3Client.exe",
                            "Stand-in for the game client; nothing here runs.\r\n") ||
            !WriteExecutable(game / "gameupdater.exe",
                             "#!/bin/sh\n# Stand-in for the game's updater: notes its start.\n"
                             "echo \"gameupdater started $*\" >> \"$(dirname \"$0\")/"
                             "gameupdater.log\"\n")) {
            error = "cannot write into " + game.string();
            return false;
        }
        const fs::path own = sample / "game" / edition.name;
        // Each folder is copied only when the sample has it; otherwise the edition keeps the empty
        // folder created above.
        for (const char* folder : {"Interface", "userdata"}) {
            if (fs::exists(own / folder, ec))
                fs::copy(own / folder, game / folder,
                         fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            if (ec) {
                error = "cannot copy " + (own / folder).string() + ": " + ec.message();
                return false;
            }
        }
        reg += "[" + RegEscape(keyBase + "\\" + edition.subkey) + "] " + RegHeaderTime() +
               "\"installPath\"=\"" + RegEscape(winRoot + "\\bin\\" + edition.binFolder) + "\"\n\n";
    }

    // Catalog add-ons the player has, some behind the mirror's version.
    if (const auto installed = ReadFileBytes(sample / "game" / "installed.txt")) {
        // Without installed.txt, no catalog add-ons are installed.
        std::istringstream lines(*installed);
        std::string line;
        // Each line reads "edition name version". "formal Foo 1.2" copies sample/addons/formal/Foo
        // into the zhcn Interface/Foo and sets its version to 1.2. The first add-on that fails
        // stops MakeGame.
        while (std::getline(lines, line)) {
            line = Trim(line);
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string edition, name, version;
            fields >> edition >> name >> version;
            const char* bin = edition == "exp" ? "zhcn_exp" : "zhcn";
            if (!InstallAddon(sample / "addons" / edition / name,
                              root / "bin" / bin / "Interface" / name, version, error))
                return false;
        }
    }

    // The maker's voice-chat client, registered for the current user as its installer does.
    const fs::path velkin = prefix / "drive_c" / programFiles / "Orlenta" / "Velkin";
    fs::create_directories(velkin, ec);
    if (!WriteExecutable(velkin / "Velkin.exe",
                         "#!/bin/sh\n# Stand-in for the Velkin client: notes its start.\n"
                         "echo \"Velkin started $*\" >> \"$(dirname \"$0\")/velkin.log\"\n")) {
        error = "cannot write into " + velkin.string();
        return false;
    }
    // user.reg holds a single current-user key, whose InstallDir ends in a backslash and names the
    // voice-chat script's folder.
    const std::string user = "WINE REGISTRY Version 2\n;; All keys relative to "
                             "\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=" +
                             arch + "\n\n[" + RegEscape("Software\\Orlenta\\velkin") + "] " +
                             RegHeaderTime() + "\"InstallDir\"=\"" +
                             RegEscape("C:\\" + programFiles + "\\Orlenta\\Velkin\\") + "\"\n\n";
    // The runner logs its prefix and arguments, then checks the first two bytes of its first
    // argument. A "#!" file, such as the updater or voice-chat script, is run with sh; anything
    // else is only logged.
    const std::string wine =
        "#!/bin/sh\n# Stand-in for the Wine runner: notes what it was asked to start and runs\n"
        "# the game's stand-in scripts directly.\n"
        "echo \"WINEPREFIX=$WINEPREFIX $*\" >> \"$(dirname \"$0\")/fake-wine.log\"\n"
        "case \"$(head -c 2 \"$1\" 2>/dev/null)\" in\n"
        "  '#!') exec sh \"$@\" ;;\n"
        "esac\n";
    if (!WriteFileBytes(prefix / "system.reg", reg) || !WriteFileBytes(prefix / "user.reg", user) ||
        !WriteExecutable(prefix / "fake-wine", wine)) {
        error = "cannot write the registry files of " + prefix.string();
        return false;
    }
    // One "name path" line is printed for each item, for the caller to read.
    std::cout << "prefix " << fs::absolute(prefix).string() << "\n"
              << "formal " << (root / "bin" / "zhcn").string() << "\n"
              << "exp " << (root / "bin" / "zhcn_exp").string() << "\n"
              << "velkin " << (velkin / "Velkin.exe").string() << "\n"
              << "wine " << (prefix / "fake-wine").string() << "\n";
    return true;
}

} // namespace zentavo::standin
