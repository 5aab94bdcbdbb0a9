/*
 * Computes and checks OAuth 1.0 HMAC-SHA1 request signatures. BaseUri's result is meant to feed
 * SignatureBaseString, whose result SignHmacSha1 signs with both secrets. NonceCache separately
 * remembers, under one mutex, every consumer, token, timestamp and nonce combination seen, so a
 * repeated one is refused.
 */
#include "OAuth.h"

#include "Text.h"

#include <algorithm>
#include <cctype>

namespace zentavo::standin {

std::string SignatureBaseString(const std::string& method, const std::string& baseUri,
                                const ParamList& params) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(params.size());
    for (const auto& [name, value] : params)
        encoded.emplace_back(PercentEncode(name), PercentEncode(value));
    // Sorting happens after encoding and compares names, then values, byte by byte, so a=2 and
    // a=10 come out as a=10&a=2.
    std::sort(encoded.begin(), encoded.end());
    std::string normalised;
    for (const auto& [name, value] : encoded) {
        if (!normalised.empty())
            normalised += '&';
        normalised += name + "=" + value;
    }
    // The joined parameters are encoded a second time, so their '&' and '=' become %26 and %3D.
    // The method is used as given.
    return method + "&" + PercentEncode(baseUri) + "&" + PercentEncode(normalised);
}

std::string BaseUri(const std::string& scheme, const std::string& hostHeader,
                    const std::string& path) {
    std::string host = hostHeader;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // With https, "Api.Host:443" becomes "api.host"; with http, ":443" stays, since only the
    // scheme's own default port is removed.
    if ((scheme == "http" && host.ends_with(":80")) ||
        (scheme == "https" && host.ends_with(":443")))
        host.resize(host.rfind(':'));
    return scheme + "://" + host + path;
}

std::string SignHmacSha1(const std::string& baseString, const std::string& consumerSecret,
                         const std::string& tokenSecret) {
    // The '&' is always present, so a consumer secret "s" with no token secret gives the key "s&".
    const std::string key = PercentEncode(consumerSecret) + "&" + PercentEncode(tokenSecret);
    return HmacSha1Base64(key, baseString);
}

bool NonceCache::Remember(const std::string& consumer, const std::string& token,
                          std::int64_t timestamp, const std::string& nonce, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    // m_byTime is ordered by timestamp, so the oldest entries are dropped from the front. With a
    // window of 300 and now 10000, timestamps below 9400 are forgotten.
    while (!m_byTime.empty() && m_byTime.begin()->first < now - 2 * m_window) {
        m_seen.erase(m_byTime.begin()->second);
        m_byTime.erase(m_byTime.begin());
    }
    // Newlines separate the fields, so adjacent fields cannot run together into the same key.
    const std::string key =
        consumer + '\n' + token + '\n' + std::to_string(timestamp) + '\n' + nonce;
    // A failed insert means the exact combination was seen before, and nothing is added.
    if (!m_seen.insert(key).second)
        return false;
    m_byTime.emplace(timestamp, key);
    return true;
}

} // namespace zentavo::standin
