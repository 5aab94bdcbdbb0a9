/*
 * Maps each Setting to its row of kSettingTable and reads or writes it through the ConfigStore in
 * section "setting", taking a missing key's default from the row. The readers differ only in which
 * store call parses the text. The writers format the value as text and leave saving to the caller.
 */
#include "settings/Settings.h"

#include <string>

namespace zentavo::settings {

namespace {

long DefaultInteger(const SettingKey& key) {
    // Integer rows hold decimal default texts; nowgametype's "0" gives 0.
    return std::stol(std::string(key.defaultText));
}

} // namespace

const SettingKey& KeyOf(Setting setting) {
    // A linear walk over the rows; the first row with the setting wins.
    for (const auto& key : kSettingTable) {
        if (key.setting == setting)
            return key;
    }
    // Every enumerator has a row; reaching this is a programming error caught by the tests.
    return kSettingTable.front();
}

bool ReadFlag(const ConfigStore& store, Setting setting) {
    const auto& key = KeyOf(setting);
    return store.FlagRead(kSection, key.name, key.defaultText);
}

bool ReadLibraryBool(const ConfigStore& store, Setting setting) {
    const auto& key = KeyOf(setting);
    // The store takes a bool default, made from the row's text: LoginState's "true" gives true.
    return store.GetBool(kSection, key.name, key.defaultText == "true");
}

long ReadInteger(const ConfigStore& store, Setting setting) {
    const auto& key = KeyOf(setting);
    return store.GetLong(kSection, key.name, DefaultInteger(key));
}

std::vector<std::string> ReadList(const ConfigStore& store, Setting setting) {
    // Unlike the other readers, no default from the table is passed on.
    return store.GetList(kSection, NameOf(setting));
}

std::string ReadText(const ConfigStore& store, Setting setting) {
    const auto& key = KeyOf(setting);
    return store.GetString(kSection, key.name, key.defaultText);
}

void WriteFlag(ConfigStore& store, Setting setting, bool value) {
    store.SetString(kSection, NameOf(setting), value ? "true" : "false");
}

void WriteInteger(ConfigStore& store, Setting setting, long value) {
    // std::to_string writes plain decimal, e.g. -5 as "-5", which the Integer rule reads back.
    store.SetString(kSection, NameOf(setting), std::to_string(value));
}

bool WriteList(ConfigStore& store, Setting setting, const std::vector<std::string>& entries) {
    return store.SetList(kSection, NameOf(setting), entries);
}

bool WriteText(ConfigStore& store, Setting setting, std::string_view value) {
    return store.SetString(kSection, NameOf(setting), value);
}

} // namespace zentavo::settings
