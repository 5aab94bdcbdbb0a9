/*
 * Implements OAuth 1.0 HMAC-SHA1 signing with OpenSSL. SignRequest appends the OAuth parameters to
 * the caller's list, sorts and joins them, and builds the base string from the method and the
 * percent-encoded URL and parameter string. It signs that base string with HMAC-SHA1, keyed by the
 * consumer and token secrets, then base64- and percent-encodes the digest for the URL.
 * NextTimestamp keeps two signings from reusing one timestamp.
 */
#include "cloud/OAuth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>

namespace zentavo::cloud {

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A zero byte ends the text even inside the view, so nothing after it is encoded or
        // signed.
        if (byte == 0)
            break;
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            // Example: a space (0x20) gives kHex[2] and kHex[0], "%20"; byte 0xE4 gives "%E4".
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string HmacSha1(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC accepts an empty key; give it a valid pointer all the same.
    static const unsigned char kNoKey = 0;
    const void* keyData = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
    // When OpenSSL fails the result is empty, so the encoded signature is empty too.
    if (!HMAC(EVP_sha1(), keyData, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
              &length))
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Base64Encode(std::string_view bytes) {
    // Four characters per started three-byte group, plus one for the zero EVP_EncodeBlock writes:
    // 20 digest bytes give 4*7+1=29, of which 28 are text.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

SignedRequest SignRequest(const OAuthCredentials& credentials, std::string_view method,
                          std::string_view url, std::vector<std::string>& params,
                          std::string_view timestamp, std::string_view nonce) {
    // The caller's vector is changed in place and afterwards holds the OAuth parameters, sorted.
    params.push_back("oauth_consumer_key=" + credentials.consumerKey);
    if (!credentials.token.empty())
        params.push_back("oauth_token=" + credentials.token);
    params.push_back("oauth_version=1.0");
    params.push_back("oauth_signature_method=HMAC-SHA1");
    params.push_back("oauth_timestamp=" + std::string(timestamp));
    params.push_back("oauth_nonce=" + std::string(nonce));

    // Whole "name=value" strings compared as unsigned bytes; std::string's ordering uses
    // char_traits<char>::lt, which compares as unsigned char.
    std::sort(params.begin(), params.end());

    std::string paramString;
    for (const std::string& param : params) {
        if (!paramString.empty())
            paramString += '&';
        paramString += param;
    }

    SignedRequest signedRequest;
    signedRequest.baseString =
        std::string(method) + "&" + PercentEncode(url) + "&" + PercentEncode(paramString);
    // Without a token secret the key is the consumer secret followed by a lone "&".
    std::string key = credentials.consumerSecret + "&";
    if (!credentials.tokenSecret.empty())
        key += credentials.tokenSecret;
    const std::string signature =
        PercentEncode(Base64Encode(HmacSha1(key, signedRequest.baseString)));
    // The signature comes first in the query, ahead of the sorted parameters, which are not
    // encoded again.
    signedRequest.url = std::string(url) + "?oauth_signature=" + signature + "&" + paramString;
    return signedRequest;
}

std::string NextTimestamp(std::string_view candidate, std::string_view previous) {
    if (candidate != previous)
        return std::string(candidate);
    const std::string text(candidate);
    // Example: candidate "1700" equal to previous gives "1710"; text that does not start with a
    // number reads as 0 and gives "10".
    return std::to_string(std::atol(text.c_str()) + 10);
}

} // namespace zentavo::cloud
