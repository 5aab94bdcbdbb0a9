// The game's installations and the voice-chat client as Wine itself records them: a prefix
// made by wineboot, registry keys written by Wine's own reg.exe the way the installers write
// them, and small Windows programs standing in for the game's updater and the client, started
// through Wine. One prefix serves every case (wineboot takes up to a minute and a half).
//
// Needs wine (or wine64) and x86_64-w64-mingw32-gcc; without them the program says why and
// ends with 77, which ctest reports as skipped.

#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "platform/WineRegistry.h"
#include "settings/VelkinClient.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ToolResult {
    int code;           // the exit code; -2 when the tool was killed for running too long
    std::string output; // stdout and stderr together
};

// Runs a program (looked up on PATH) with the test's environment and waits for it.
ToolResult RunTool(const std::vector<std::string>& args, std::chrono::seconds limit) {
    TempDir streams;
    const fs::path outFile = streams / "out";
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid < 0)
        return {-1, "could not start " + args.front()};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {-2, ReadAll(outFile)};
        }
        std::this_thread::sleep_for(20ms);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, ReadAll(outFile)};
}

std::string Describe(const std::vector<std::string>& args, const ToolResult& result) {
    std::string text;
    for (const auto& arg : args)
        text += arg + " ";
    return text + "-> " + std::to_string(result.code) + "\n" + result.output;
}

// The first of `names` that is an executable file, looked up on PATH unless it is a path.
std::optional<std::string> FindProgram(const std::vector<std::string>& names) {
    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv ? pathEnv : "/usr/bin:/bin";
    for (const auto& name : names) {
        if (name.find('/') != std::string::npos) {
            if (::access(name.c_str(), X_OK) == 0)
                return name;
            continue;
        }
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
                return candidate.string();
        }
    }
    return std::nullopt;
}

// The Windows side of the test: the tools, one prefix made by wineboot, and the stand-in
// program built for it.
struct WineWorld {
    std::string wine;
    std::string wineserver;
    std::string mingw;
    std::unique_ptr<FakeHome> home;
    fs::path prefix;
    fs::path marker; // the stand-in Windows program

    // Runs `wine args...` in the prefix.
    ToolResult Wine(std::vector<std::string> args, std::chrono::seconds limit = 120s) const {
        args.insert(args.begin(), wine);
        return RunTool(args, limit);
    }

    // Waits until the prefix's wineserver has ended, which is when Wine writes its registry
    // into system.reg and user.reg.
    void Flush() const { RunTool({wineserver, "-w"}, 120s); }
};

WineWorld* g_world = nullptr;

// The folder of the prefix's drive C: as the program resolves it.
fs::path DriveC() {
    return fs::canonical(g_world->prefix / "drive_c");
}

// The Linux path of `windowsPath` ("C:\\a\\b") below drive C:.
fs::path OnDriveC(const std::string& windowsPath) {
    fs::path path = DriveC();
    std::string rest = windowsPath.substr(3);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos)
            end = rest.size();
        if (end > start)
            path /= rest.substr(start, end - start);
        start = end + 1;
    }
    return path;
}

// What the stand-in program noted about its start: its path as Windows saw it, then its
// arguments. nullopt when it did not run within a minute.
struct StartNote {
    std::string self;
    std::vector<std::string> args;
};

std::optional<StartNote> WaitForStart(const fs::path& program, std::chrono::milliseconds limit) {
    const auto text = WaitForFile(program.string() + ".started", limit);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    StartNote note;
    std::string count;
    std::getline(lines, note.self);
    std::getline(lines, count);
    for (std::string arg; std::getline(lines, arg);)
        note.args.push_back(arg);
    EXPECT_EQ(count, std::to_string(note.args.size()));
    return note;
}

// The game's editions as their installers record them: a folder with Chinese characters and
// spaces (which Wine keeps in system.reg as \x escapes, a digit right after one of them).
struct Edition {
    const char* name;        // zentavo-cli's edition word
    const char* subkey;      // below HKLM\Software\kingsoft\JX3
    const char* installPath; // the Windows folder of the edition
};

const Edition kEditions[] = {
    {"formal", "zhcn_PakV3", "C:\\Program Files (x86)\\Kingsoft\\剑网3 正式服\\bin\\zhcn"},
    {"exp", "zhcn_exp", "C:\\Program Files (x86)\\Kingsoft\\剑网3 体验服\\bin\\zhcn_exp"},
};

constexpr const char* kVelkinKey = "HKCU\\Software\\Orlenta\\velkin";
const std::string kVelkinFolder = "C:\\Program Files (x86)\\Orlenta\\Velkin 语音";

// Scratch values for reading values of each type as Wine writes them.
constexpr const char* kScratchKey = "Software\\kingsoft\\JX3\\values";

struct ScratchValue {
    const char* name;
    const char* type;                // reg.exe's /t
    const char* data;                // reg.exe's /d
    const char* view;                // /reg:32 or /reg:64
    std::optional<std::string> read; // what a 32-bit program reads
};

const ScratchValue kScratchValues[] = {
    {"plain", "REG_SZ", "C:\\剑网3\\bin\\zhcn", "/reg:32", "C:\\剑网3\\bin\\zhcn"},
    {"expandable", "REG_EXPAND_SZ", "%ProgramFiles%\\剑网3", "/reg:32", "%ProgramFiles%\\剑网3"},
    // Wine pads an escape to four digits only when a hex digit follows it.
    {"accented", "REG_SZ", "éa é3 éz", "/reg:32", "éa é3 éz"},
    {"control", "REG_SZ", "a\tb\"q", "/reg:32", "a\tb\"q"},
    {"empty", "REG_SZ", "", "/reg:32", ""},
    {"trailing", "REG_SZ", "C:\\Velkin\\", "/reg:32", "C:\\Velkin\\"},
    {"number", "REG_DWORD", "7", "/reg:32", std::nullopt},
    {"list", "REG_MULTI_SZ", "C:\\a\\0C:\\b", "/reg:32", std::nullopt},
    // Written to the 64-bit view only: a 32-bit program does not see it.
    {"native", "REG_SZ", "C:\\x", "/reg:64", std::nullopt},
};

ToolResult RunCli(const std::vector<std::string>& args) {
    std::vector<std::string> words{ZENTAVO_CLI_EXE};
    words.insert(words.end(), args.begin(), args.end());
    return RunTool(words, 120s);
}

TEST(WinePrefix, TheRegistryIsReadAsWineWritesIt) {
    const platform::WineRegistry registry(g_world->prefix);
    EXPECT_TRUE(registry.Is64Bit());
    for (const auto& value : kScratchValues) {
        SCOPED_TRACE(value.name);
        EXPECT_EQ(registry.ReadString(platform::RegHive::LocalMachine, kScratchKey, value.name),
                  value.read);
    }
}

TEST(WinePrefix, GameShowFindsBothEditionsInTheRegistry) {
    const ToolResult result = RunCli({"game", "show", "--json"});
    ASSERT_EQ(result.code, 0) << result.output;
    Json::Value shown;
    std::istringstream in(result.output);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &shown, nullptr))
        << result.output;
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.name);
        EXPECT_EQ(shown[edition.name]["path"].asString(), OnDriveC(edition.installPath).string());
        EXPECT_EQ(shown[edition.name]["source"].asString(), "registry");
    }
}

TEST(WinePrefix, GameStartRunsTheEditionsUpdaterThroughWine) {
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.name);
        for (const Edition& other : kEditions) {
            std::error_code ec;
            fs::remove(OnDriveC(other.installPath) / "gameupdater.exe.started", ec);
        }
        const fs::path updater = OnDriveC(edition.installPath) / "gameupdater.exe";
        const ToolResult result = RunCli({"game", "start", "--edition", edition.name});
        ASSERT_EQ(result.code, 0) << result.output;
        EXPECT_EQ(result.output, updater.string() + "\n");

        const auto note = WaitForStart(updater, 60s);
        ASSERT_TRUE(note.has_value()) << "the updater did not run";
        EXPECT_EQ(note->self, std::string(edition.installPath) + "\\gameupdater.exe");
        EXPECT_TRUE(note->args.empty());
        // Only the updater of the chosen edition, and never the client itself.
        for (const Edition& other : kEditions) {
            const fs::path folder = OnDriveC(other.installPath);
            EXPECT_FALSE(fs::exists(folder / "Jx3Client.exe.started"));
            if (&other != &edition) {
                EXPECT_FALSE(fs::exists(folder / "gameupdater.exe.started"));
            }
        }
    }
}

TEST(WinePrefix, TheVelkinClientIsFoundAndStartedFromUserReg) {
    // The installer's value names the folder with a trailing separator or a file inside it.
    const std::string values[] = {kVelkinFolder + "\\", kVelkinFolder + "\\uninstall.exe"};
    const fs::path client = OnDriveC(kVelkinFolder) / "Velkin.exe";
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        const ToolResult added = g_world->Wine(
            {"reg", "add", kVelkinKey, "/v", "InstallDir", "/t", "REG_SZ", "/d", value, "/f"});
        ASSERT_EQ(added.code, 0) << added.output;
        g_world->Flush();
        std::error_code ec;
        fs::remove(client.string() + ".started", ec);

        const platform::WineRegistry registry(g_world->prefix);
        EXPECT_EQ(registry.ReadString(platform::RegHive::CurrentUser, "Software\\Orlenta\\velkin",
                                      "InstallDir"),
                  value);
        EXPECT_EQ(FindVelkinClient(registry), client);
        ASSERT_TRUE(StartVelkinClient(g_world->prefix));
        const auto note = WaitForStart(client, 60s);
        ASSERT_TRUE(note.has_value()) << "the client did not run";
        EXPECT_EQ(note->self, kVelkinFolder + "\\Velkin.exe");
        EXPECT_TRUE(note->args.empty());
    }
}

// Everything the cases share: the prefix, the registry written by Wine, the stand-in
// program in every place the installations have one. Returns an explanation on failure.
std::optional<std::string> MakeWorld(WineWorld& world, const fs::path& markerSource) {
    world.home = std::make_unique<FakeHome>();
    world.prefix = world.home->WinePrefix();
    ScopedEnv& env = world.home->Env();
    env.Set("WINEDEBUG", "-all");
    // No Mono or Gecko installer dialogs, and no window at all.
    env.Set("WINEDLLOVERRIDES", "mscoree,mshtml=");
    env.Set("DISPLAY", std::nullopt);
    env.Set("WAYLAND_DISPLAY", std::nullopt);
    env.Set("WINEARCH", std::nullopt);
    env.Set("ZENTAVO_WINE", world.wine);

    const std::vector<std::string> compile{world.mingw,
                                           "-municode",
                                           "-O2",
                                           "-o",
                                           (world.home->Home() / "marker.exe").string(),
                                           markerSource.string()};
    const ToolResult compiled = RunTool(compile, 300s);
    if (compiled.code != 0)
        return Describe(compile, compiled);
    world.marker = world.home->Home() / "marker.exe";

    const ToolResult booted = world.Wine({"wineboot", "-i"}, 600s);
    // system.reg appears only when the wineserver has written it.
    world.Flush();
    if (booted.code != 0 || !fs::exists(world.prefix / "system.reg"))
        return "wineboot -i: " + Describe({world.wine}, booted);

    std::vector<std::vector<std::string>> adds;
    for (const Edition& edition : kEditions) {
        adds.push_back({"reg", "add",
                        std::string("HKLM\\Software\\kingsoft\\JX3\\") + edition.subkey, "/v",
                        "installPath", "/t", "REG_SZ", "/d", edition.installPath, "/reg:32", "/f"});
    }
    for (const auto& value : kScratchValues) {
        adds.push_back({"reg", "add", std::string("HKLM\\") + kScratchKey, "/v", value.name, "/t",
                        value.type, "/d", value.data, value.view, "/f"});
    }
    for (const auto& add : adds) {
        const ToolResult result = world.Wine(add);
        if (result.code != 0)
            return Describe(add, result);
    }
    world.Flush();

    std::vector<fs::path> programs;
    for (const Edition& edition : kEditions) {
        programs.push_back(OnDriveC(edition.installPath) / "Jx3Client.exe");
        programs.push_back(OnDriveC(edition.installPath) / "gameupdater.exe");
    }
    programs.push_back(OnDriveC(kVelkinFolder) / "Velkin.exe");
    for (const fs::path& program : programs) {
        std::error_code ec;
        fs::create_directories(program.parent_path(), ec);
        fs::copy_file(world.marker, program, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return "cannot place " + program.string() + ": " + ec.message();
    }
    return std::nullopt;
}

} // namespace
} // namespace zentavo::test

int main(int argc, char** argv) {
    using namespace zentavo::test;
    ::testing::InitGoogleTest(&argc, argv);

    WineWorld world;
    const auto wine = FindProgram({"wine", "wine64", "/usr/lib/wine/wine64"});
    const auto wineserver =
        FindProgram({"wineserver", "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"});
    const auto mingw = FindProgram({"x86_64-w64-mingw32-gcc"});
    if (!wine || !wineserver || !mingw) {
        std::string missing;
        if (!wine || !wineserver)
            missing = "Wine (wine64)";
        if (!mingw)
            missing += std::string(missing.empty() ? "" : " and ") +
                       "the MinGW-w64 compiler (x86_64-w64-mingw32-gcc)";
        std::cout << "skipped: " << missing << " not installed; scripts/install-deps installs "
                  << (missing.find(" and ") != std::string::npos ? "them" : "it") << "\n";
        return 77;
    }
    world.wine = *wine;
    world.wineserver = *wineserver;
    world.mingw = *mingw;
    g_world = &world;

    int code = 1;
    if (const auto failure = MakeWorld(world, ZENTAVO_WINE_MARKER_SOURCE))
        std::cerr << "the Wine prefix could not be made: " << *failure << "\n";
    else
        code = RUN_ALL_TESTS();

    // No Wine process of this prefix outlives the test.
    if (world.home && fs::exists(world.prefix)) {
        RunTool({world.wineserver, "-k"}, std::chrono::seconds(60));
        RunTool({world.wineserver, "-w"}, std::chrono::seconds(60));
    }
    return code;
}
