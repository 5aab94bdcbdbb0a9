#pragma once

#include <string>

namespace zentavo::platform {

// Settings fixed at build time (CMake cache variables), each overridable at run time by the
// environment variable of the same name.
enum class BuildSetting {
    ServerListUrl,   // ZENTAVO_SERVERLIST_URL
    UpdateBaseUrl,   // ZENTAVO_UPDATE_BASE_URL
    CloudApiUrl,     // ZENTAVO_CLOUD_API_URL
    CloudApiTlsUrl,  // ZENTAVO_CLOUD_API_TLS_URL
    CloudContentUrl, // ZENTAVO_CLOUD_CONTENT_URL
    CloudWebUrl,     // ZENTAVO_CLOUD_WEB_URL
    ConsumerKey,     // ZENTAVO_CONSUMER_KEY
    ConsumerSecret,  // ZENTAVO_CONSUMER_SECRET
    NewsUrl,         // ZENTAVO_NEWS_URL
    CodePage,        // ZENTAVO_CODEPAGE
    CaFile,          // ZENTAVO_CA_FILE (environment only)
};

const char* BuildSettingName(BuildSetting setting);

// The environment's value when the variable is set (even to empty), else the build's.
std::string GetBuildSetting(BuildSetting setting);

// "3.04"
const char* ProgramVersion();

} // namespace zentavo::platform
