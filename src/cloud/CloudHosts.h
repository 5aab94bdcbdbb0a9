#pragma once

#include <string>

namespace zentavo {

// Base URLs (scheme, host, port; no trailing "/") of the cloud service's hosts. The paths
// below them are fixed by the service's API.
struct CloudHosts {
    std::string api;     // plain API calls and the time service
    std::string apiTls;  // the token exchanges
    std::string content; // file transfers
    std::string web;     // the authorisation form and the registration page

    // ZENTAVO_CLOUD_API_URL, ZENTAVO_CLOUD_API_TLS_URL, ZENTAVO_CLOUD_CONTENT_URL,
    // ZENTAVO_CLOUD_WEB_URL.
    static CloudHosts FromBuildSettings();
};

// `base` without its trailing slashes, followed by `path`.
std::string JoinUrl(const std::string& base, const std::string& path);

} // namespace zentavo
