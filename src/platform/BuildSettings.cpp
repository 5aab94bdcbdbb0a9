/*
 * Maps each BuildSetting to an environment variable name and a compiled-in value through the kRows
 * table. GetBuildSetting looks a row up with Find and prefers the environment's value over the
 * built one. WithQueryParameters splits a URL into base, query and fragment and rewrites the
 * query. NewsPageUrl and DatabaseSiteUrl pass a setting's value through it with fixed parameters.
 */
#include "platform/BuildSettings.h"

#include <cstdlib>
#include <vector>

namespace zentavo::platform {

namespace {

// One table row: the enumerator, the environment variable that overrides it, and the value
// compiled into the build.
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
    {BuildSetting::LogPageUrl, "ZENTAVO_LOG_URL", ZENTAVO_BUILT_LOG_URL},
    {BuildSetting::DatabaseSiteUrl, "ZENTAVO_DATABASE_URL", ZENTAVO_BUILT_DATABASE_URL},
    {BuildSetting::GameZoneUrl, "ZENTAVO_GAMEZONE_URL", ZENTAVO_BUILT_GAMEZONE_URL},
    {BuildSetting::ForumUrl, "ZENTAVO_FORUM_URL", ZENTAVO_BUILT_FORUM_URL},
    {BuildSetting::VelkinSiteUrl, "ZENTAVO_VELKIN_URL", ZENTAVO_BUILT_VELKIN_URL},
    {BuildSetting::CodePage, "ZENTAVO_CODEPAGE", ZENTAVO_BUILT_CODEPAGE},
    {BuildSetting::CaFile, "ZENTAVO_CA_FILE", ""},
    {BuildSetting::UpdatePublicKey, "ZENTAVO_UPDATE_PUBLIC_KEY", ZENTAVO_BUILT_UPDATE_PUBLIC_KEY},
};

// Linear scan of kRows that returns the first row whose enumerator matches.
const Row& Find(BuildSetting setting) {
    for (const Row& row : kRows) {
        if (row.setting == setting)
            return row;
    }
    return kRows[0]; // unreachable: every enumerator has a row
}

} // namespace

const char* BuildSettingName(BuildSetting setting) {
    return Find(setting).name;
}

std::string GetBuildSetting(BuildSetting setting) {
    const Row& row = Find(setting);
    // getenv gives non-null for a variable set to empty, so an empty override still replaces the
    // built value.
    if (const char* env = std::getenv(row.name))
        return env;
    return row.built;
}

const char* ProgramVersion() {
    return ZENTAVO_VERSION_TEXT;
}

std::string
WithQueryParameters(std::string_view url,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
    if (url.empty())
        return {};
    // The fragment starts at the first '#', and the query is what follows the first '?' before it.
    // For "h/p?a=1&from=x#top" that gives base "h/p", query "a=1&from=x" and fragment "#top".
    const size_t hash = url.find('#');
    const std::string_view fragment = hash == std::string_view::npos ? "" : url.substr(hash);
    std::string_view rest = url.substr(0, hash);
    const size_t question = rest.find('?');
    const std::string_view base = rest.substr(0, question);
    std::string_view query = question == std::string_view::npos ? "" : rest.substr(question + 1);

    std::vector<std::string> parts;
    // placed[i] records whether params[i] was already written. A name that is repeated in the
    // query therefore takes the new value at its first spot, and later repeats are dropped.
    std::vector<bool> placed(params.size(), false);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
        // Skips the empty pieces that "&&" or a trailing '&' leave.
        if (part.empty())
            continue;
        // The name runs up to '='; a bare "flag" is its own name.
        const std::string_view name = part.substr(0, part.find('='));
        size_t index = 0;
        bool ours = false;
        for (const auto& [key, value] : params) {
            if (key == name) {
                ours = true;
                if (!placed[index])
                    parts.push_back(std::string(key) + "=" + std::string(value));
                placed[index] = true;
                break;
            }
            ++index;
        }
        if (!ours)
            parts.emplace_back(part);
    }
    // Appends, in the given order, each parameter the query did not already hold.
    size_t index = 0;
    for (const auto& [key, value] : params) {
        if (!placed[index++])
            parts.push_back(std::string(key) + "=" + std::string(value));
    }

    std::string out(base);
    // The first part gets '?', the rest get '&'. With no parts at all, a trailing "?" in "h?" is
    // dropped.
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "?" : "&") + parts[i];
    out += fragment;
    return out;
}

std::string NewsPageUrl() {
    return WithQueryParameters(GetBuildSetting(BuildSetting::NewsUrl),
                               {{"from", "zentavo"}, {"version", ProgramVersion()}});
}

std::string DatabaseSiteUrl() {
    return WithQueryParameters(GetBuildSetting(BuildSetting::DatabaseSiteUrl),
                               {{"from", "zentavo"}});
}

} // namespace zentavo::platform
