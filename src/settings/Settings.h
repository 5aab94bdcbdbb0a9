#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ConfigStore.h"

namespace zentavo::settings {

// Every setting of Zentavo.ini lives in section "setting".
inline constexpr std::string_view kSection = "setting";

// How a stored text turns into a value.
enum class ReadRule {
    Flag,        // true exactly when the text, lower-cased, is "true"
    LibraryBool, // first character: 1/t/y true, 0/f/n false, "on"/"off"; else the default
    Integer,     // decimal, or hexadecimal after "0x"; trailing text or empty gives the default
    List,        // split at every "|", empty pieces kept; empty text is an empty list
    Path,        // used only when it names a game folder, else the registry is asked
    Text,        // as stored
};

enum class Setting {
    Eula,
    UpdateOnStart,
    AutorunGame,
    GameType,
    FormalUninstallList,
    ExpUninstallList,
    FormalGamePath,
    ExpGamePath,
    UserName,
    LoginState,
    Token,
    Secret,
};

struct SettingKey {
    Setting setting;
    std::string_view name;        // as it stands in the file
    std::string_view defaultText; // what a missing key reads as
    ReadRule rule;
};

// The whole story of each key: its name in the file, what a missing key means, how it reads.
inline constexpr std::array<SettingKey, 12> kSettingTable{{
    {Setting::Eula, "EULA2", "false", ReadRule::Flag},
    {Setting::UpdateOnStart, "ifUpDataOnStart", "true", ReadRule::Flag},
    {Setting::AutorunGame, "ifAutorunGame", "false", ReadRule::Flag},
    {Setting::GameType, "nowgametype", "0", ReadRule::Integer},
    {Setting::FormalUninstallList, "UnList", "", ReadRule::List},
    {Setting::ExpUninstallList, "ExpUnList", "", ReadRule::List},
    {Setting::FormalGamePath, "gamepath_formal", "", ReadRule::Path},
    {Setting::ExpGamePath, "gamepath_exp", "", ReadRule::Path},
    {Setting::UserName, "UserName", "", ReadRule::Text},
    {Setting::LoginState, "LoginState", "true", ReadRule::LibraryBool},
    {Setting::Token, "token", "", ReadRule::Text},
    {Setting::Secret, "secret", "", ReadRule::Text},
}};

const SettingKey& KeyOf(Setting setting);
inline std::string_view NameOf(Setting setting) {
    return KeyOf(setting).name;
}

// Readers, one per rule; each takes the default from the table.
bool ReadFlag(const ConfigStore& store, Setting setting);        // ReadRule::Flag
bool ReadLibraryBool(const ConfigStore& store, Setting setting); // ReadRule::LibraryBool
long ReadInteger(const ConfigStore& store, Setting setting);     // ReadRule::Integer
std::vector<std::string> ReadList(const ConfigStore& store, Setting setting); // ReadRule::List
std::string ReadText(const ConfigStore& store, Setting setting); // Text and the stored Path text

// Writers: they change the document only; the caller saves. A list or text that is not
// UTF-8 is refused (false) and the document keeps its value.
void WriteFlag(ConfigStore& store, Setting setting, bool value); // "true" / "false"
void WriteInteger(ConfigStore& store, Setting setting, long value);
bool WriteList(ConfigStore& store, Setting setting, const std::vector<std::string>& entries);
bool WriteText(ConfigStore& store, Setting setting, std::string_view value);

} // namespace zentavo::settings
