#include "TestClient.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sstream>

namespace zentavo::test {

std::string Encode(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // Only the unreserved set stays literal; any other byte, including spaces and bytes of
        // 0x80 and above, becomes %XX in uppercase hex, e.g. a space gives "%20" and byte 0xC4
        // gives "%C4".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string SignedQuery(const std::string& method, const std::string& url, Params params,
                        const OAuthCredentials& creds, const std::string& timestamp,
                        const std::string& nonce) {
    // The oauth_* pairs go into this function's own copy of params, so the caller's list is
    // unchanged; oauth_token is left out when the token is empty.
    params.emplace_back("oauth_consumer_key", creds.consumerKey);
    if (!creds.token.empty())
        params.emplace_back("oauth_token", creds.token);
    params.emplace_back("oauth_signature_method", "HMAC-SHA1");
    params.emplace_back("oauth_timestamp", timestamp);
    params.emplace_back("oauth_nonce", nonce);
    params.emplace_back("oauth_version", "1.0");
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [name, value] : params)
        encoded.emplace_back(Encode(name), Encode(value));
    // Pairs are sorted after encoding, by name and then by value, so repeated names keep a fixed
    // order.
    std::sort(encoded.begin(), encoded.end());
    std::string query;
    for (const auto& [name, value] : encoded)
        query += (query.empty() ? "" : "&") + name + "=" + value;
    // The joined query is encoded a second time here, so its "&" and "=" appear as %26 and %3D in
    // the base string.
    const std::string base = method + "&" + Encode(url) + "&" + Encode(query);
    // With no token secret the key still ends in "&".
    const std::string key = Encode(creds.consumerSecret) + "&" + Encode(creds.tokenSecret);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(base.data()), base.size(), digest, &length);
    // A SHA-1 digest is 20 bytes, whose base64 form is 28 characters plus the NUL, well inside 64.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, static_cast<int>(length));
    // The signature is percent-encoded because base64 can contain '+', '/' and '='.
    return query + "&oauth_signature=" + Encode(reinterpret_cast<const char*>(b64));
}

std::string FreshNonce() {
    // The counter keeps nonces distinct within one second, and being atomic it does so across
    // threads too.
    static std::atomic<unsigned> counter{0};
    return "n" + std::to_string(std::time(nullptr)) + "x" + std::to_string(++counter);
}

std::string NowTimestamp() {
    return std::to_string(static_cast<long long>(std::time(nullptr)));
}

httplib::Client MakeClient(const std::string& baseUrl, const std::string& caFile) {
    httplib::Client client(baseUrl);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    if (!caFile.empty())
        client.set_ca_cert_path(caFile.c_str());
    // Verification is on in every case; caFile only adds a trust path for https.
    client.enable_server_certificate_verification(true);
    return client;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // Any parse error yields a null value, the same result as the text "null".
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return Json::Value();
    return root;
}

} // namespace zentavo::test
