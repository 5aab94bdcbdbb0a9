/*
 * Fills the service's host URLs from build settings and joins a base URL to an API path without
 * doubling the slash between them.
 */
#include "cloud/CloudHosts.h"

#include "platform/BuildSettings.h"

namespace zentavo {

CloudHosts CloudHosts::FromBuildSettings() {
    using platform::BuildSetting;
    using platform::GetBuildSetting;
    return CloudHosts{
        GetBuildSetting(BuildSetting::CloudApiUrl), GetBuildSetting(BuildSetting::CloudApiTlsUrl),
        GetBuildSetting(BuildSetting::CloudContentUrl), GetBuildSetting(BuildSetting::CloudWebUrl)};
}

std::string JoinUrl(const std::string& base, const std::string& path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url + path;
}

} // namespace zentavo
