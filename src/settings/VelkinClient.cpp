#include "settings/VelkinClient.h"

#include <string>
#include <system_error>

#include "platform/Codec.h"
#include "platform/Process.h"
#include "platform/WindowsNames.h"
#include "platform/WineRegistry.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

// The reader's buffer holds 260 UTF-16 units including the terminating NUL; a longer value
// does not fit and is not read at all.
constexpr std::size_t kMaxValueUnits = 259;

// The folder part of `value` as Windows' PathRemoveFileSpec leaves it for a folder with a
// trailing separator or a file inside it: everything up to the last separator, which is kept.
std::optional<std::string> FolderOf(const std::string& value) {
    const size_t last = value.find_last_of("\\/");
    if (last == std::string::npos)
        return std::nullopt; // a bare name says nothing about where the client is
    return value.substr(0, last + 1);
}

} // namespace

std::optional<fs::path> FindVelkinClient(const platform::WineRegistry& registry) {
    const auto value =
        registry.ReadString(platform::RegHive::CurrentUser, kVelkinKey, kVelkinInstallDirValue);
    if (!value || value->empty() || platform::Utf16Length(*value) > kMaxValueUnits)
        return std::nullopt;
    const auto folderText = FolderOf(*value);
    if (!folderText)
        return std::nullopt;
    const std::optional<fs::path> folder =
        folderText->front() == '/' ? fs::path(*folderText) : registry.ToUnixPath(*folderText);
    if (!folder)
        return std::nullopt;
    const auto program = platform::FindEntryIgnoringCase(*folder, kVelkinProgram);
    std::error_code ec;
    // A folder of that name cannot be started; Wine would only complain about it.
    if (!program || !fs::is_regular_file(*program, ec))
        return std::nullopt;
    return program;
}

bool StartVelkinClient(const fs::path& prefix) {
    const platform::WineRegistry registry(prefix);
    const auto program = FindVelkinClient(registry);
    if (!program)
        return false;
    // The client runs in the prefix whose registry named it, wherever its file lies.
    platform::ProcessSpec spec;
    spec.program = platform::WineRunner();
    spec.args = {program->string()};
    spec.extraEnv = {{"WINEPREFIX", prefix.string()}};
    return platform::StartDetached(spec);
}

} // namespace zentavo
