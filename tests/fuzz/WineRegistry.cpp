// Wine's registry files as the game's installation is looked up in them, and Windows paths
// turned into paths of the prefix. The first line of the input is a Windows path, the rest
// the text of both registry files. A path that is turned never leaves its drive.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzCheck.h"
#include "platform/FileOps.h"
#include "platform/WineRegistry.h"

namespace fs = std::filesystem;
using namespace zentavo;
using namespace zentavo::platform;
using zentavo::fuzz::Require;

namespace {

// A prefix of its own per process with drive C: mapped to drive_c. Removed at exit (after a
// normal end; libFuzzer's own end skips it), so it is never destroyed before the clean-up.
struct Prefix {
    fs::path root;
    fs::path drive;
};

const Prefix& SandboxPrefix() {
    static const Prefix* const prefix = [] {
        std::string pattern = (fs::temp_directory_path() / "zentavo-fuzz-wine-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr, "a sandbox folder can be made");
        const fs::path root(pattern);
        std::error_code ec;
        fs::create_directories(root / "drive_c" / "Games", ec);
        fs::create_directories(root / "dosdevices", ec);
        fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:", ec);
        Require(!ec, "the prefix can be made");
        return new Prefix{root, fs::canonical(root / "drive_c")};
    }();
    static const bool cleanedAtExit = std::atexit([] { DeleteTree(prefix->root); }) == 0;
    static_cast<void>(cleanedAtExit);
    return *prefix;
}

void CheckTurned(const WineRegistry& registry, std::string_view windowsPath) {
    const auto unixPath = registry.ToUnixPath(windowsPath);
    if (!unixPath)
        return;
    const fs::path below = unixPath->lexically_relative(SandboxPrefix().drive);
    Require(!below.empty() && (below.begin() == below.end() || *below.begin() != ".."),
            "a Windows path stays on its drive");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [head, body] = fuzz::SplitFirstLine(fuzz::AsText(data, size));

    const RegFile file = RegFile::Parse(body);
    Require(file.Arch().empty() || file.Arch() == "win32" || file.Arch() == "win64",
            "the architecture is one Wine writes");
    for (const char* key : {"Software\\Kingsoft\\JX3\\zhcn_PakV3",
                            "Software\\Wow6432Node\\Kingsoft\\JX3\\zhcn_PakV3"}) {
        if (const RegValue* value = file.Find(key, "installPath")) {
            Require(file.HasKey(key), "a value's key is there");
            Require(value->kind != RegValue::Kind::Other || value->text.empty(),
                    "only strings carry text");
        }
    }

    const Prefix& prefix = SandboxPrefix();
    fuzz::WriteInput(prefix.root / "system.reg", body);
    fuzz::WriteInput(prefix.root / "user.reg", body);
    const WineRegistry registry(prefix.root);
    if (const auto path = registry.ReadString(RegHive::LocalMachine,
                                              "Software\\Kingsoft\\JX3\\zhcn_PakV3", "installPath"))
        CheckTurned(registry, *path);
    registry.ReadString(RegHive::CurrentUser, "Software\\Wine\\Drives", "c:");
    CheckTurned(registry, head);
    return 0;
}
