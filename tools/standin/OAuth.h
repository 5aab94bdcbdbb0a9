#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zentavo::standin {

using ParamList = std::vector<std::pair<std::string, std::string>>; // decoded name, value

// RFC 5849 section 3.4.1: METHOD & encoded base URI & encoded normalised parameters (each
// name and value percent-encoded, sorted by name then value, joined with "=" and "&").
// `params` must not hold oauth_signature.
std::string SignatureBaseString(const std::string& method, const std::string& baseUri,
                                const ParamList& params);

// RFC 5849 section 3.4.1.2: scheme and host in lower case, the default port left out.
std::string BaseUri(const std::string& scheme, const std::string& hostHeader,
                    const std::string& path);

// HMAC-SHA1 signature (base64) with the key consumer secret & token secret.
std::string SignHmacSha1(const std::string& baseString, const std::string& consumerSecret,
                         const std::string& tokenSecret);

// Nonce and timestamp pairs already used, per client credentials and token (RFC 5849
// section 3.3). Pairs older than the accepted clock skew are forgotten: their timestamp
// would be refused anyway.
class NonceCache {
public:
    explicit NonceCache(std::int64_t windowSeconds) : m_window(windowSeconds) {}
    // True when the pair is new (and now remembered), false for a replay.
    bool Remember(const std::string& consumer, const std::string& token, std::int64_t timestamp,
                  const std::string& nonce, std::int64_t now);

private:
    std::mutex m_mutex;
    std::int64_t m_window;
    std::multimap<std::int64_t, std::string> m_byTime;
    std::set<std::string> m_seen;
};

} // namespace zentavo::standin
