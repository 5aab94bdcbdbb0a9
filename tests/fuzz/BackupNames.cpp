// The names the backups are recognised by: a cloud file name read back into region, server
// and role, and the local settings file and user-data folder patterns. Whatever a name holds,
// a backup that is recognised has a plain file name, and its parts give the name back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "backup/BackupArchive.h"
#include "backup/BackupList.h"
#include "backup/UserDataScan.h"

using namespace zentavo;
using zentavo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(fuzz::AsText(data, size));

    CloudEntry entry{name, "2024-01-01 00:00:00", "file", "/" + name};
    if (const auto backup = BackupFromEntry(entry)) {
        Require(backup->name.find_first_of(std::string("/\\\0", 3)) == std::string::npos,
                "a backup's name is a plain file name");
        Require(!backup->region.empty() && !backup->server.empty() && !backup->role.empty(),
                "a backup names region, server and role");
        Require(backup->region + "_" + backup->server + "_" + backup->role + ".zip" == name,
                "a backup's parts give its name back");
        Require(backup->path == entry.path && backup->time == entry.modifyTime,
                "a backup keeps the entry's path and time");
    }
    entry.type = "folder";
    Require(!BackupFromEntry(entry), "a folder is no backup");

    std::string server;
    std::string role;
    if (MatchSettingsFileName(name, server, role)) {
        Require(!server.empty() && !role.empty(), "a settings file names server and role");
        Require(server + "_" + role + ".dat.addon" == name,
                "a settings file's parts give its name back");
        // What the backup of such a character is called comes back as the same character
        // (a "\" in a name is a folder separator to the game, and stored as "~").
        if (server.find_first_of("\\~") != std::string::npos ||
            role.find_first_of("\\~") != std::string::npos)
            return 0;
        UserDataItem item{"account", "region", server, role, {}};
        const std::string remote = BackupRemoteName(item);
        if (const auto backup = BackupFromEntry(CloudEntry{remote, "", "file", "/" + remote}))
            Require(backup->server == server && backup->role == role,
                    "a backup's name gives its character back");
    }

    std::string account;
    std::string region;
    if (MatchUserDataFolder(name, account, region)) {
        Require(account.find('\\') == std::string::npos,
                "the account is one folder below userdata");
        Require(name.ends_with("userdata\\" + account + "\\" + region),
                "the folder's parts give its path back");
    }
    return 0;
}
