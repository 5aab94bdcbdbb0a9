#include "platform/BuildSettings.h"

#include <cstdlib>

namespace zentavo::platform {

namespace {

struct Row {
    BuildSetting setting;
    const char* name;
    const char* built;
};

// The build's values arrive as compile definitions of this file alone, so changing one
// rebuilds one file.
constexpr Row kRows[] = {
    {BuildSetting::ServerListUrl, "ZENTAVO_SERVERLIST_URL", ZENTAVO_BUILT_SERVERLIST_URL},
    {BuildSetting::UpdateBaseUrl, "ZENTAVO_UPDATE_BASE_URL", ZENTAVO_BUILT_UPDATE_BASE_URL},
    {BuildSetting::CloudApiUrl, "ZENTAVO_CLOUD_API_URL", ZENTAVO_BUILT_CLOUD_API_URL},
    {BuildSetting::CloudApiTlsUrl, "ZENTAVO_CLOUD_API_TLS_URL", ZENTAVO_BUILT_CLOUD_API_TLS_URL},
    {BuildSetting::CloudContentUrl, "ZENTAVO_CLOUD_CONTENT_URL", ZENTAVO_BUILT_CLOUD_CONTENT_URL},
    {BuildSetting::CloudWebUrl, "ZENTAVO_CLOUD_WEB_URL", ZENTAVO_BUILT_CLOUD_WEB_URL},
    {BuildSetting::ConsumerKey, "ZENTAVO_CONSUMER_KEY", ZENTAVO_BUILT_CONSUMER_KEY},
    {BuildSetting::ConsumerSecret, "ZENTAVO_CONSUMER_SECRET", ZENTAVO_BUILT_CONSUMER_SECRET},
    {BuildSetting::NewsUrl, "ZENTAVO_NEWS_URL", ZENTAVO_BUILT_NEWS_URL},
    {BuildSetting::CodePage, "ZENTAVO_CODEPAGE", ZENTAVO_BUILT_CODEPAGE},
    {BuildSetting::CaFile, "ZENTAVO_CA_FILE", ""},
};

const Row& Find(BuildSetting setting) {
    for (const Row& row : kRows) {
        if (row.setting == setting)
            return row;
    }
    return kRows[0]; // unreachable: every enumerator has a row
}

} // namespace

const char* BuildSettingName(BuildSetting setting) { return Find(setting).name; }

std::string GetBuildSetting(BuildSetting setting) {
    const Row& row = Find(setting);
    if (const char* env = std::getenv(row.name))
        return env;
    return row.built;
}

const char* ProgramVersion() { return ZENTAVO_VERSION_TEXT; }

} // namespace zentavo::platform
