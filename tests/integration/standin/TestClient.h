#pragma once

#include <httplib.h>
#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

namespace zentavo::test {

using Params = std::vector<std::pair<std::string, std::string>>; // decoded name, value

struct OAuthCredentials {
    std::string consumerKey;
    std::string consumerSecret;
    std::string token;
    std::string tokenSecret;
};

// RFC 3986 unreserved-set percent-encoding, written here for the tests so the signing they
// check does not come from the code under test.
std::string Encode(const std::string& bytes);

// A query string signed by RFC 5849 (HMAC-SHA1, parameters in the query): `url` is the
// request URL without query, exactly as the server sees it.
std::string SignedQuery(const std::string& method, const std::string& url, Params params,
                        const OAuthCredentials& creds, const std::string& timestamp,
                        const std::string& nonce);
std::string FreshNonce();
std::string NowTimestamp();

// An HTTP(S) client for a base URL, trusting `caFile` for https.
httplib::Client MakeClient(const std::string& baseUrl, const std::string& caFile);

// Parses a JSON object reply; a null value when it does not parse.
Json::Value ParseJson(const std::string& text);

} // namespace zentavo::test
