// Side-by-side timing of a quick update through zentavo-cli against curl (and unzip), with
// the stand-in as the mirror. Two modes, each run separately:
//
//   addon_bench --mode files   [--files N] [--delay-ms D] [--sequential-cli PATH]
//   addon_bench --mode package [--package-mb M]
//   common: [--work DIR] [--reps N]
//
// files: N files (default 2,000) of 0.5 to 8 KB of Lua-like text in add-ons of 20 files,
//   installed file by file (seven small add-ons are installed already, so more than six
//   catalog entries stay outside the install set), against `curl -Z --parallel-max 6`
//   fetching the same files over kept-alive connections. --delay-ms makes the stand-in wait
//   that long before every answer, as a distant mirror would; --sequential-cli times an
//   older zentavo-cli (one file after the other, a connection each) on the same data.
// package: 2,000 files of incompressible data, M MB in all (default 40), installed from the
//   full package (six small add-ons installed), against `curl -o` downloading the same
//   Interface.zip plus `unzip` unpacking it.
//
// Every step is a process of its own: median wall time of the repetitions and the highest
// peak resident memory of that process alone (wait4). Each of our runs is checked: every
// add-on file must arrive byte for byte.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // The env pairs are added to what the child inherits, so Quiet() with no argument gives curl
    // and unzip the benchmark's own environment unchanged.
    ChildSetup setup;
    setup.env = env;
    setup.silent = true;
    return setup;
}

// Creates every missing parent folder first, since paths such as Addon001/ui/f3.lua name folders
// that do not exist yet.
void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Reads the whole file into a string; a file that cannot be opened reads as empty, and since every
// listed source file has some bytes, a missing installed file still counts as different.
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
    // Each pass appends one line of eight random words, a number from 0 to 9999 and CRLF, until
    // the text reaches `bytes`.
    while (text.size() < bytes) {
        for (int i = 0; i < 8; ++i) {
            text += words[pick(rng)];
            text += ' ';
        }
        text += std::to_string(number(rng));
        text += "\r\n";
    }
    // Cuts the last line to hit the size exactly: for 500 bytes the loop stops after the first
    // line ending at or past byte 500, and everything beyond it is dropped, usually mid-word.
    text.resize(bytes);
    return text;
}

// Bytes that do not compress.
std::string RandomBytes(std::mt19937_64& rng, std::size_t bytes) {
    std::string data(bytes, '\0');
    // Fills eight bytes per generator draw and the last draw copies only what is left, so 20,971
    // bytes take 2,622 draws with three bytes from the last.
    for (std::size_t i = 0; i < bytes; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, bytes - i));
    }
    return data;
}

// Only the big add-ons' files are listed, so SameFiles checks those and not the Tiny or Exp
// add-ons; bytes is their total size, info.ini files included.
struct Layout {
    std::vector<std::string> files; // "Name/sub/file" of the big add-ons
    std::uintmax_t bytes = 0;
};

// `addons` add-ons of `filesPer` files: Lua-like text of 0.5 to 8 KB, or (randomBytes > 0)
// incompressible files of that size each.
Layout MakeData(const fs::path& data, int addons, int filesPer, std::size_t randomBytes = 0) {
    Layout layout;
    // Fixed seeds make the data the same on every run of the benchmark for a given mode and size.
    std::mt19937 rng(42);
    std::mt19937_64 rng64(42);
    std::uniform_int_distribution<std::size_t> size(500, 8000);
    const fs::path tree = data / "addons" / "formal";
    for (int a = 1; a <= addons; ++a) {
        // Add-on numbers are zero-padded to three digits, Addon001 for a = 1; larger numbers just
        // grow longer and still fit the buffer.
        char name[16];
        std::snprintf(name, sizeof name, "Addon%03d", a);
        const std::string info = std::string("[") + name + "]\r\nname=" + name +
                                 "\r\ndesc=benchmark\r\nZivu_version=1.0\r\n";
        WriteFile(tree / name / "info.ini", info);
        layout.files.push_back(std::string(name) + "/info.ini");
        layout.bytes += info.size();
        // info.ini counts as the first of filesPer files, so f runs from 1 to filesPer - 1: f1
        // goes to data/, f2 to the add-on root, f3 to ui/, and so on in that cycle.
        for (int f = 1; f < filesPer; ++f) {
            const char* folder = f % 3 == 0 ? "ui/" : f % 3 == 1 ? "data/" : "";
            const std::string rel =
                std::string(name) + "/" + folder + "f" + std::to_string(f) + ".lua";
            const std::string text =
                randomBytes > 0 ? RandomBytes(rng64, randomBytes) : LuaText(rng, size(rng));
            WriteFile(tree / rel, text);
            layout.files.push_back(rel);
            layout.bytes += text.size();
        }
    }
    // Seven Tiny add-ons and one Exp add-on in a separate exp tree are served as well but left out
    // of the layout; PrepareHome installs some of the Tiny ones beforehand.
    for (int t = 1; t <= 7; ++t) {
        const std::string name = "Tiny" + std::to_string(t);
        WriteFile(tree / name / "info.ini", "[" + name + "]\r\nZivu_version=1.0\r\n");
    }
    WriteFile(data / "addons" / "exp" / "Exp" / "info.ini", "[Exp]\r\nZivu_version=1.0\r\n");
    return layout;
}

// pid stays -1 if the pipe cannot be made, and maker stays empty unless the server printed its
// maker line, which main takes as a failed start.
struct Standin {
    pid_t pid = -1;
    std::string maker;
};

Standin StartStandin(const fs::path& data, int delayMs) {
    Standin s;
    int fds[2];
    if (pipe(fds) != 0)
        return s;
    s.pid = fork();
    if (s.pid == 0) {
        // The child's stdout becomes the pipe so the parent can read its startup lines; stderr
        // goes to /dev/null, and a failed exec ends the child with 127.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        if (!freopen("/dev/null", "w", stderr))
            _exit(126);
        const std::string delay = std::to_string(delayMs);
        execl(ZENTAVO_STANDIN_EXE, ZENTAVO_STANDIN_EXE, "--data", data.c_str(), "--no-sample",
              "--quiet", "--delay-ms", delay.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end so fgets sees end of file if the child exits
    // before printing ready, instead of waiting forever.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[512];
    // The read end stays open after ready, so later output from the server still has a reader.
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
    // Removes any earlier home so every run starts from the same state: a game folder holding an
    // executable file and the first `tiny` Tiny add-ons.
    fs::remove_all(home);
    const fs::path game = home / "game";
    WriteFile(game / "Jx3Client.exe", "MZ");
    for (int t = 1; t <= tiny; ++t) {
        const std::string name = "Tiny" + std::to_string(t);
        WriteFile(game / "Interface" / name / "info.ini", "[" + name + "]\r\nZivu_version=1.0\r\n");
    }
    // The settings file points gamepath_formal at this game folder.
    WriteFile(home / "Documents" / "Zentavo" / "Zentavo.ini",
              "[setting]\r\ngamepath_formal = " + game.string() + "\r\n");
    // All the folder variables point inside home, and the server list URL comes from the running
    // server.
    return {{"HOME", home.string()},
            {"XDG_DOCUMENTS_DIR", (home / "Documents").string()},
            {"XDG_DATA_HOME", (home / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"WINEPREFIX", (home / ".wine").string()},
            {"ZENTAVO_KEYRING", "0"},
            {"ZENTAVO_SERVERLIST_URL", serverList}};
}

// Compares each listed file in the served tree with its installed copy and stops at the first
// difference, naming it on stderr.
bool SameFiles(const fs::path& tree, const fs::path& installed, const Layout& layout) {
    for (const auto& rel : layout.files) {
        if (ReadFile(tree / rel) != ReadFile(installed / rel)) {
            std::fprintf(stderr, "addon_bench: %s differs\n", rel.c_str());
            return false;
        }
    }
    return true;
}

// Turns a peak in kilobytes into MB: 2048 gives 2.0.
double Mb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    fs::path work;
    std::string mode = "files", sequentialCli;
    int reps = 5, files = 2000, packageMb = 40, delayMs = 0;
    // Options come in name-value pairs; an unknown name is skipped with its value, and a last
    // option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const std::string value = argv[i + 1];
        if (opt == "--work")
            work = value;
        else if (opt == "--mode")
            mode = value;
        else if (opt == "--reps")
            reps = std::max(1, std::atoi(value.c_str()));
        else if (opt == "--files")
            files = std::max(20, std::atoi(value.c_str()));
        else if (opt == "--package-mb")
            packageMb = std::max(1, std::atoi(value.c_str()));
        else if (opt == "--delay-ms")
            delayMs = std::max(0, std::atoi(value.c_str()));
        else if (opt == "--sequential-cli")
            sequentialCli = value;
    }
    if (mode != "files" && mode != "package") {
        std::fprintf(stderr, "addon_bench: --mode files or --mode package\n");
        return 2;
    }
    // Without --work a fresh folder under /tmp is made here and removed at the end.
    const bool ownWork = work.empty();
    if (ownWork) {
        char pattern[] = "/tmp/addon_bench.XXXXXX";
        work = mkdtemp(pattern);
    }
    const fs::path data = work / "data";
    // The data is regenerated on every run, even in a given --work folder.
    fs::remove_all(data);
    constexpr int kFilesPer = 20;
    // Files mode makes files / 20 add-ons, rounded down, so --files 2010 gives 100 add-ons and
    // 2,000 files; --files is raised to at least 20, so there is always one add-on. Package mode
    // always uses 100.
    const int addons = mode == "files" ? files / kFilesPer : 100;
    // Package mode splits M MB over the 2,000 files: 40 MB is 41,943,040 bytes, 20,971 per file
    // after rounding down. Files mode keeps 0, which selects Lua-like text.
    const std::size_t randomBytes =
        mode == "package" ? static_cast<std::size_t>(packageMb) * 1024 * 1024 / (addons * kFilesPer)
                          : 0;
    const Layout layout = MakeData(data, addons, kFilesPer, randomBytes);
    // The delay applies only in files mode; the package is always served without one.
    const Standin standin = StartStandin(data, mode == "files" ? delayMs : 0);
    if (standin.maker.empty()) {
        std::fprintf(stderr, "addon_bench: the stand-in did not start\n");
        return 1;
    }
    // Both URLs are built on the maker value the server printed: add-on files are fetched under
    // mirror plus Interface/, and the package as mirror plus Interface.zip.
    const std::string mirror = standin.maker + "/mirror/formal/";
    const std::string serverList = standin.maker + "/ServerList.xml";
    const fs::path tree = data / "addons" / "formal";
    // Matches the game folder PrepareHome writes, so installed files are looked for under
    // home/game/Interface.
    const fs::path installed = work / "home" / "game" / "Interface";
    const std::string cli = ZENTAVO_CLI_EXE;

    const double mb = 1024.0 * 1024.0;
    bool ok = true;
    if (mode == "files") {
        // curl's list: the same files, six at a time over kept-alive connections.
        const fs::path curlDir = work / "curl";
        {
            // The list lives in its own block so the stream is flushed and closed before curl
            // reads it with -K.
            std::ofstream list(work / "curl.txt");
            for (const auto& rel : layout.files)
                list << "url = \"" << mirror << "Interface/" << rel << "\"\noutput = \""
                     << (curlDir / rel).string() << "\"\n";
        }
        Measure ours, curl, sequential;
        // Repetitions stop at the first failure, and then no table is printed.
        for (int rep = 0; rep < reps && ok; ++rep) {
            // A fresh home per repetition, so each update has the same work to do.
            Env env = PrepareHome(work / "home", 7, serverList);
            // Only the update itself is timed; the byte-for-byte check runs afterwards, outside
            // RunChild.
            ok = RunChild({cli, "addons", "update"}, Quiet(env), ours) &&
                 SameFiles(tree, installed, layout);
            // Clearing curl's output folder makes every repetition download all files again;
            // --create-dirs builds the subfolders, and -f turns an HTTP error into a failed exit.
            fs::remove_all(curlDir);
            ok = ok && RunChild({"curl", "-s", "-f", "--create-dirs", "-Z", "--parallel-max", "6",
                                 "-K", (work / "curl.txt").string()},
                                Quiet(), curl);
            // The older build needs its own fresh home, since our run has just installed
            // everything into the shared one.
            if (ok && !sequentialCli.empty()) {
                env = PrepareHome(work / "home", 7, serverList);
                ok = RunChild({sequentialCli, "addons", "update"}, Quiet(env), sequential) &&
                     SameFiles(tree, installed, layout);
            }
        }
        if (ok) {
            // Per-file time is the median divided by the file count: 2,000 files in 1.0 s give 500
            // µs.
            const double n = static_cast<double>(layout.files.size());
            std::printf("file by file: %zu files in %d add-ons, %.1f MB, stand-in delay %d ms, "
                        "median of %d\n\n",
                        layout.files.size(), addons, static_cast<double>(layout.bytes) / mb,
                        delayMs, reps);
            std::printf("| Files | Delay | Ours | curl -Z --parallel-max 6 | Ratio | Ours per "
                        "file | Peak memory, ours / curl |%s\n",
                        sequentialCli.empty() ? "" : " Sequential (older build) |");
            std::printf("|---|---|---|---|---|---|---|%s\n", sequentialCli.empty() ? "" : "---|");
            // Peak memory is the highest of all repetitions, while the times are medians.
            std::printf("| %zu | %d ms | %.3f s | %.3f s | %.2f | %.0f µs | %.1f MB / %.1f MB |",
                        layout.files.size(), delayMs, ours.Median(), curl.Median(),
                        ours.Median() / curl.Median(), ours.Median() / n * 1e6, Mb(ours.peakKb),
                        Mb(curl.peakKb));
            if (!sequentialCli.empty())
                std::printf(" %.3f s (%.2f) |", sequential.Median(),
                            sequential.Median() / curl.Median());
            // Met only if our median is not above curl's.
            std::printf("\n\ngoal: file by file at most 1.0x of curl -Z: %s\n",
                        ours.Median() <= curl.Median() ? "met" : "NOT met");
        }
    } else {
        Measure ours, curl, unzip;
        std::uintmax_t packageBytes = 0;
        for (int rep = 0; rep < reps && ok; ++rep) {
            // Package mode installs six Tiny add-ons instead of seven before each update.
            const Env env = PrepareHome(work / "home", 6, serverList);
            ok = RunChild({cli, "addons", "update"}, Quiet(env), ours) &&
                 SameFiles(tree, installed, layout);
            fs::remove_all(work / "home");
            const fs::path zip = work / "Interface.zip";
            fs::remove_all(work / "unzipped");
            double s1 = 0, s2 = 0;
            long kb1 = 0, kb2 = 0;
            // unzip runs only when curl succeeded; their times and peaks are kept apart in s1, kb1
            // and s2, kb2.
            ok = ok &&
                 RunChild({"curl", "-s", "-f", "-o", zip.string(), mirror + "Interface.zip"},
                          Quiet(), s1, kb1) &&
                 RunChild({"unzip", "-q", "-o", zip.string(), "-d", (work / "unzipped").string()},
                          Quiet(), s2, kb2);
            // The curl side is download plus unpack with curl's own peak; the unzip measure keeps
            // unzip's time and peak so its memory shows as a separate column.
            curl.Keep(s1 + s2, kb1);
            unzip.Keep(s2, kb2);
            // The printed package size is the last repetition's Interface.zip.
            packageBytes = fs::file_size(zip);
            fs::remove(zip);
            fs::remove_all(work / "unzipped");
        }
        if (ok) {
            std::printf("full package: %zu files in %d add-ons, %.1f MB; Interface.zip %.1f MB; "
                        "median of %d\n\n",
                        layout.files.size(), addons, static_cast<double>(layout.bytes) / mb,
                        static_cast<double>(packageBytes) / mb, reps);
            std::printf("| Package | Ours | curl -o + unzip | Ratio | Peak memory, ours / curl / "
                        "unzip |\n|---|---|---|---|---|\n");
            std::printf("| %.0f MB | %.3f s | %.3f s | %.2f | %.1f MB / %.1f MB / %.1f MB |\n",
                        static_cast<double>(packageBytes) / mb, ours.Median(), curl.Median(),
                        ours.Median() / curl.Median(), Mb(ours.peakKb), Mb(curl.peakKb),
                        Mb(unzip.peakKb));
            // Two goals: a median at most 0.8 of curl plus unzip, and our highest peak at most 32
            // MB.
            std::printf("\ngoals: at most 0.8x of curl + unzip: %s; peak memory at most 32 MB: "
                        "%s\n",
                        ours.Median() <= 0.8 * curl.Median() ? "met" : "NOT met",
                        Mb(ours.peakKb) <= 32.0 ? "met" : "NOT met");
        }
    }
    // Stops the server and reaps it before the work folder is removed.
    kill(standin.pid, SIGTERM);
    waitpid(standin.pid, nullptr, 0);
    if (ownWork)
        fs::remove_all(work); // a given --work folder keeps the data for a closer look
    // Failure is reported only after the server is stopped and a temporary folder removed, with
    // exit code 1; an unknown --mode exits earlier with 2.
    if (!ok) {
        std::fprintf(stderr, "addon_bench: a run failed\n");
        return 1;
    }
    return 0;
}
