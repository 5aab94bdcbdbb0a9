#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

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
    NewsUrl,         // ZENTAVO_NEWS_URL: `NewsPageUrl`, without its query (see NewsPageUrl())
    LogPageUrl,      // ZENTAVO_LOG_URL: the program's change log (log.txt)
    DatabaseSiteUrl, // ZENTAVO_DATABASE_URL: the game database site (see DatabaseSiteUrl())
    GameZoneUrl,     // ZENTAVO_GAMEZONE_URL
    ForumUrl,        // ZENTAVO_FORUM_URL
    VelkinSiteUrl,   // ZENTAVO_VELKIN_URL: opened when the Velkin client cannot be started
    CodePage,        // ZENTAVO_CODEPAGE
    CaFile,          // ZENTAVO_CA_FILE (environment only)
    UpdatePublicKey, // ZENTAVO_UPDATE_PUBLIC_KEY: Ed25519 key the update file list is signed
                     // with, 64 hex digits of the raw key or a PEM public key
};

const char* BuildSettingName(BuildSetting setting);

// The environment's value when the variable is set (even to empty), else the build's.
std::string GetBuildSetting(BuildSetting setting);

// "3.04"
const char* ProgramVersion();

// `url` with each name=value of `params` in its query: a parameter of that name already
// there takes the new value in its place (later repeats of it are dropped), a missing one is
// appended; other parameters and a "#fragment" stay as they are. Names and values are put
// in as given (already percent-encoded). An empty url stays empty: nothing is configured.
std::string
WithQueryParameters(std::string_view url,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> params);

// The news page to show: the NewsUrl setting with the query that names the program and its
// version (from=zentavo, version=ProgramVersion()), so the page never names another version
// than the running one, whatever the setting carries. Empty when the setting is empty.
std::string NewsPageUrl();

// The DatabaseSiteUrl setting with from=zentavo in its query; empty when it is empty.
std::string DatabaseSiteUrl();

} // namespace zentavo::platform
