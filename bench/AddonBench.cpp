// Side-by-side timing of a quick update of many add-ons: zentavo-cli against curl and unzip.
//
//   addon_bench [--work DIR] [--reps N] [--addons N] [--files N] [--keepalive 1]
//
// Lays out N add-ons (default 300) of M files each (default 20: 6,000 files of 0.5 to 8 KB
// of Lua-like text) plus seven one-file add-ons in a stand-in data folder, starts
// zentavo-standin on it, and measures in separate processes (wall time, and peak resident
// memory from wait4 of that child alone):
//   - `zentavo-cli addons update` installing the N add-ons file by file (the seven small ones
//     are installed already, so more than six catalog entries stay outside the install set),
//     against one `curl` fetching the same files one after the other with a new connection
//     per file ("Connection: close", as ours does) and, with --keepalive 1, once more reusing
//     its connection (slow against the stand-in: its server does not set TCP_NODELAY, so each
//     answer on a reused connection waits for a delayed ACK); the ratio is taken against the
//     faster curl;
//   - `zentavo-cli addons update` installing them from the full package (only six small ones
//     installed), against `curl` downloading the same Interface.zip plus `unzip` unpacking it.
// Each of our runs is checked: every add-on file must arrive byte for byte.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"

namespace fs = std::filesystem;
using namespace zentavo::bench;

namespace {

// Our runs and the tools' alike write nothing to the terminal.
ChildSetup Quiet(const Env& env = {}) {
    ChildSetup setup;
    setup.env = env;
    setup.silent = true;
    return setup;
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lua-like text of about `bytes` bytes.
std::string LuaText(std::mt19937& rng, std::size_t bytes) {
    static const char* words[] = {"local",
                                  "function",
                                  "end",
                                  "if",
                                  "then",
                                  "return",
                                  "self",
                                  "frame",
                                  "nil",
                                  "for",
                                  "in",
                                  "pairs",
                                  "GetClientPlayer",
                                  "RegisterEvent",
                                  "OnFrameBreathe",
                                  "tostring",
                                  "=",
                                  "(",
                                  ")",
                                  "..",
                                  "true",
                                  "false",
                                  "Station",
                                  "Wnd",
                                  "Output"};
    std::string text;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> number(0, 9999);
    while (text.size() < bytes) {
        for (int i = 0; i < 8; ++i) {
            text += words[pick(rng)];
            text += ' ';
        }
        text += std::to_string(number(rng));
        text += "\r\n";
    }
    text.resize(bytes);
    return text;
}

struct Layout {
    std::vector<std::string> files; // "Name/sub/file" of the big add-ons
    std::uintmax_t bytes = 0;
};

Layout MakeData(const fs::path& data, int addons, int filesPer) {
    Layout layout;
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> size(500, 8000);
    const fs::path tree = data / "addons" / "formal";
    for (int a = 1; a <= addons; ++a) {
        char name[16];
        std::snprintf(name, sizeof name, "Addon%03d", a);
        const std::string info = std::string("[") + name + "]\r\nname=" + name +
                                 "\r\ndesc=benchmark\r\nZivu_version=1.0\r\n";
        WriteFile(tree / name / "info.ini", info);
        layout.files.push_back(std::string(name) + "/info.ini");
        layout.bytes += info.size();
        for (int f = 1; f < filesPer; ++f) {
            const char* folder = f % 3 == 0 ? "ui/" : f % 3 == 1 ? "data/" : "";
            const std::string rel =
                std::string(name) + "/" + folder + "f" + std::to_string(f) + ".lua";
            const std::string text = LuaText(rng, size(rng));
            WriteFile(tree / rel, text);
            layout.files.push_back(rel);
            layout.bytes += text.size();
        }
    }
    for (int t = 1; t <= 7; ++t) {
        const std::string name = "Tiny" + std::to_string(t);
        WriteFile(tree / name / "info.ini", "[" + name + "]\r\nZivu_version=1.0\r\n");
    }
    WriteFile(data / "addons" / "exp" / "Exp" / "info.ini", "[Exp]\r\nZivu_version=1.0\r\n");
    return layout;
}

struct Standin {
    pid_t pid = -1;
    std::string maker;
};

Standin StartStandin(const fs::path& data) {
    Standin s;
    int fds[2];
    if (pipe(fds) != 0)
        return s;
    s.pid = fork();
    if (s.pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        if (!freopen("/dev/null", "w", stderr))
            _exit(126);
        execl(ZENTAVO_STANDIN_EXE, ZENTAVO_STANDIN_EXE, "--data", data.c_str(), "--no-sample",
              "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512];
    while (out && fgets(line, sizeof line, out)) {
        std::string text(line);
        if (text.starts_with("maker "))
            s.maker = text.substr(6, text.find_last_not_of("\r\n") - 5);
        if (text.starts_with("ready"))
            break;
    }
    return s;
}

// A fresh home whose game has the first `tiny` small add-ons installed.
Env PrepareHome(const fs::path& home, int tiny, const std::string& serverList) {
    fs::remove_all(home);
    const fs::path game = home / "game";
    WriteFile(game / "Jx3Client.exe", "MZ");
    for (int t = 1; t <= tiny; ++t) {
        const std::string name = "Tiny" + std::to_string(t);
        WriteFile(game / "Interface" / name / "info.ini", "[" + name + "]\r\nZivu_version=1.0\r\n");
    }
    WriteFile(home / "Documents" / "Zentavo" / "Zentavo.ini",
              "[setting]\r\ngamepath_formal = " + game.string() + "\r\n");
    return {{"HOME", home.string()},
            {"XDG_DOCUMENTS_DIR", (home / "Documents").string()},
            {"XDG_DATA_HOME", (home / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"WINEPREFIX", (home / ".wine").string()},
            {"ZENTAVO_KEYRING", "0"},
            {"ZENTAVO_SERVERLIST_URL", serverList}};
}

bool SameFiles(const fs::path& tree, const fs::path& installed, const Layout& layout) {
    for (const auto& rel : layout.files) {
        if (ReadFile(tree / rel) != ReadFile(installed / rel)) {
            std::fprintf(stderr, "addon_bench: %s differs\n", rel.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    fs::path work;
    int reps = 3, addons = 300, filesPer = 20;
    bool keepalive = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--work")
            work = argv[i + 1];
        else if (opt == "--reps")
            reps = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--addons")
            addons = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--files")
            filesPer = std::max(2, std::atoi(argv[i + 1]));
        else if (opt == "--keepalive")
            keepalive = std::atoi(argv[i + 1]) != 0;
    }
    const bool ownWork = work.empty();
    if (ownWork) {
        char pattern[] = "/tmp/addon_bench.XXXXXX";
        work = mkdtemp(pattern);
    }
    const fs::path data = work / "data";
    fs::remove_all(data);
    const Layout layout = MakeData(data, addons, filesPer);
    const Standin standin = StartStandin(data);
    if (standin.maker.empty()) {
        std::fprintf(stderr, "addon_bench: the stand-in did not start\n");
        return 1;
    }
    const std::string mirror = standin.maker + "/mirror/formal/";
    const std::string serverList = standin.maker + "/ServerList.xml";
    const fs::path tree = data / "addons" / "formal";
    const std::string cli = ZENTAVO_CLI_EXE;

    // curl's list: the same files, one request after the other on one connection.
    const fs::path curlDir = work / "curl";
    {
        std::ofstream list(work / "curl.txt");
        for (const auto& rel : layout.files)
            list << "url = \"" << mirror << "Interface/" << rel << "\"\noutput = \""
                 << (curlDir / rel).string() << "\"\n";
    }

    Measure oursFiles, curlFiles, curlClose, oursPackage, curlPackage;
    std::uintmax_t packageBytes = 0;
    bool ok = true;
    for (int rep = 0; rep < reps && ok; ++rep) {
        // File by file: seven small add-ons installed, so seven stay outside the set.
        Env env = PrepareHome(work / "home", 7, serverList);
        ok = RunChild({cli, "addons", "update"}, Quiet(env), oursFiles) &&
             SameFiles(tree, work / "home" / "game" / "Interface", layout);

        if (keepalive) {
            fs::remove_all(curlDir);
            ok = ok &&
                 RunChild({"curl", "-s", "-f", "--create-dirs", "-K", (work / "curl.txt").string()},
                          Quiet(), curlFiles);
        }
        fs::remove_all(curlDir);
        ok = ok && RunChild({"curl", "-s", "-f", "--create-dirs", "-H", "Connection: close", "-K",
                             (work / "curl.txt").string()},
                            Quiet(), curlClose);

        // Full package: six small add-ons installed, the rest comes in one archive.
        env = PrepareHome(work / "home", 6, serverList);
        ok = ok && RunChild({cli, "addons", "update"}, Quiet(env), oursPackage) &&
             SameFiles(tree, work / "home" / "game" / "Interface", layout);

        const fs::path zip = work / "Interface.zip";
        fs::remove_all(work / "unzipped");
        double s = 0, s2 = 0;
        long kb = 0, kb2 = 0;
        ok = ok &&
             RunChild({"curl", "-s", "-f", "-o", zip.string(), mirror + "Interface.zip"}, Quiet(),
                      s, kb) &&
             RunChild({"unzip", "-q", "-o", zip.string(), "-d", (work / "unzipped").string()},
                      Quiet(), s2, kb2);
        curlPackage.Keep(s + s2, std::max(kb, kb2));
        packageBytes = fs::file_size(zip);
    }
    kill(standin.pid, SIGTERM);
    waitpid(standin.pid, nullptr, 0);
    if (ownWork)
        fs::remove_all(work);
    if (!ok) {
        std::fprintf(stderr, "addon_bench: a run failed\n");
        return 1;
    }

    const double mb = 1024.0 * 1024.0;
    std::printf("%d add-ons, %zu files, %.1f MB; Interface.zip %.1f MB; best of %d\n\n", addons,
                layout.files.size(), static_cast<double>(layout.bytes) / mb,
                static_cast<double>(packageBytes) / mb, reps);
    std::printf("| Method | Ours | Reference | Ratio | Peak memory, ours / reference |\n");
    std::printf("|---|---|---|---|---|\n");
    const Measure& bestCurl = curlClose.seconds < curlFiles.seconds ? curlClose : curlFiles;
    std::printf("| file by file | %.3f s | %.3f s (curl, connection per file) | %.2f | %.1f MB / "
                "%.1f MB |\n",
                oursFiles.seconds, curlClose.seconds, oursFiles.seconds / bestCurl.seconds,
                oursFiles.peakKb / 1024.0, bestCurl.peakKb / 1024.0);
    if (keepalive)
        std::printf("| | | %.3f s (curl, one connection) | | |\n", curlFiles.seconds);
    std::printf("| full package | %.3f s | %.3f s (curl + unzip) | %.2f | %.1f MB / %.1f MB |\n",
                oursPackage.seconds, curlPackage.seconds, oursPackage.seconds / curlPackage.seconds,
                oursPackage.peakKb / 1024.0, curlPackage.peakKb / 1024.0);
    const double limitMb = static_cast<double>(packageBytes) / mb + 64.0;
    std::printf("\ngoals: file by file within 2x of curl: %s; full package within 1.2x of "
                "curl + unzip: %s; peak memory at most package + 64 MB (%.1f MB): %s\n",
                oursFiles.seconds <= 2 * bestCurl.seconds ? "met" : "NOT met",
                oursPackage.seconds <= 1.2 * curlPackage.seconds ? "met" : "NOT met", limitMb,
                std::max(oursFiles.peakKb, oursPackage.peakKb) / 1024.0 <= limitMb ? "met"
                                                                                   : "NOT met");
    return 0;
}
