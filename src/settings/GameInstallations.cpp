#include "settings/GameInstallations.h"

#include <string>
#include <system_error>

#include "platform/Codec.h"
#include "platform/Process.h"
#include "platform/WindowsNames.h"
#include "platform/WineRegistry.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGameKey = "Software\\kingsoft\\JX3";
constexpr std::string_view kInstallPathValue = "installPath";
// The game's own buffer holds 260 UTF-16 units including the terminating NUL.
constexpr std::size_t kMaxPathUnits = 259;

bool IsExperimental(GameType type) {
    return type != GameFormal;
}

// folder/name as it is spelt on disk, or as given when there is no such entry.
fs::path ChildIgnoringCase(const fs::path& folder, std::string_view name) {
    return platform::FindEntryIgnoringCase(folder, name)
        .value_or(folder / fs::path(std::string(name)));
}

} // namespace

std::string_view RegistrySubkey(GameType type) {
    return IsExperimental(type) ? "zhcn_exp" : "zhcn_PakV3";
}

bool IsGameFolder(const fs::path& folder) {
    const auto client = platform::FindEntryIgnoringCase(folder, "Jx3Client.exe");
    std::error_code ec;
    return client && fs::exists(*client, ec);
}

std::optional<fs::path> StoredGamePath(std::string_view storedText) {
    if (storedText.empty())
        return std::nullopt;
    fs::path folder(storedText);
    if (!IsGameFolder(folder))
        return std::nullopt;
    return folder;
}

std::optional<fs::path> FindGamePathInRegistry(const platform::WineRegistry& registry,
                                               GameType type) {
    const std::string key = std::string(kGameKey) + "\\" + std::string(RegistrySubkey(type));
    const auto value = registry.ReadString(platform::RegHive::LocalMachine, key, kInstallPathValue);
    if (!value || value->empty() || platform::Utf16Length(*value) > kMaxPathUnits)
        return std::nullopt;
    if (value->front() == '/')
        return fs::path(*value);
    return registry.ToUnixPath(*value);
}

fs::path ResolveGamePath(std::string_view storedText, const platform::WineRegistry& registry,
                         GameType type) {
    if (auto stored = StoredGamePath(storedText))
        return *stored;
    return FindGamePathInRegistry(registry, type).value_or(fs::path());
}

std::optional<fs::path> GameUpdaterOf(const fs::path& gameFolder) {
    const auto updater = platform::FindEntryIgnoringCase(gameFolder, "gameupdater.exe");
    std::error_code ec;
    if (!updater || !fs::is_regular_file(*updater, ec))
        return std::nullopt;
    return updater;
}

bool StartGame(const fs::path& gameFolder) {
    if (gameFolder.empty())
        return false;
    // Without this check Wine itself would start and complain about the missing program.
    const auto updater = GameUpdaterOf(gameFolder);
    return updater && platform::StartProgram(*updater, {});
}

fs::path DeriveGameFolder(const fs::path& picked, GameType type) {
    // The last component names the choice; a path that is no folder or that ends in a
    // separator is judged by its parent.
    fs::path judged = picked;
    std::error_code ec;
    if (!fs::is_directory(picked, ec) || !picked.has_filename())
        judged = judged.parent_path();
    const std::string last = judged.filename().string();
    const std::string_view edition = IsExperimental(type) ? "zhcn_exp" : "zhcn";

    fs::path folder;
    if (platform::EqualsIgnoringAsciiCase(last, "bin"))
        folder = ChildIgnoringCase(picked, edition);
    else if (platform::EqualsIgnoringAsciiCase(last, "zhcn") ||
             platform::EqualsIgnoringAsciiCase(last, "zhcn_exp"))
        folder = picked;
    else
        folder = ChildIgnoringCase(ChildIgnoringCase(picked, "bin"), edition);

    // A picked path that ended in a separator would otherwise keep it.
    if (!folder.has_filename() && folder != folder.root_path())
        folder = folder.parent_path();
    return folder;
}

GameFolderChoice ChooseGameFolder(const fs::path& picked, GameType type) {
    GameFolderChoice choice;
    if (!picked.empty()) {
        fs::path folder = DeriveGameFolder(picked, type);
        if (IsGameFolder(folder)) {
            choice.accepted = true;
            choice.folder = std::move(folder);
            return choice;
        }
    }
    choice.message = std::string(kNotGameFolderText);
    return choice;
}

} // namespace zentavo
