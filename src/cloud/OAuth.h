#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentavo::cloud {

// The building blocks of OAuth 1.0 HMAC-SHA1 signing, free of any state or I/O so that each
// can be checked against published vectors.

// RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~) are copied, every other byte becomes
// %XX in upper-case hex. The text is UTF-8 and is encoded byte by byte, so a Chinese
// character gives three groups and a space gives %20. Encoding stops at the first zero byte.
std::string PercentEncode(std::string_view text);

// RFC 2104 HMAC over SHA-1; the raw 20-byte digest.
std::string HmacSha1(std::string_view key, std::string_view message);

// RFC 4648 base64, standard alphabet, with padding.
std::string Base64Encode(std::string_view bytes);

// A nonce of 8 characters drawn from `next` (a generator of 0..32767): digits 0-8 at
// positions 1 and 3, letters A-Y or a-y elsewhere.
template <typename NextRand> std::string BuildNonce(NextRand&& next) {
    std::string nonce(8, ' ');
    for (int i = 0; i < 8; ++i) {
        if (i == 1 || i == 3) {
            nonce[i] = static_cast<char>('0' + next() * 9 / 32768);
        } else {
            const int v = next() * 99 / 32768 + 1;
            const char base = (v % 2 == 0) ? 'A' : 'a';
            nonce[i] = static_cast<char>(base + next() * 25 / 32768);
        }
    }
    return nonce;
}

// A token and the secret that belongs to it.
struct OAuthToken {
    std::string token;
    std::string secret;
};

// The credentials a signature is made with.
struct OAuthCredentials {
    std::string consumerKey;
    std::string consumerSecret;
    std::string token;       // empty: no oauth_token parameter
    std::string tokenSecret; // empty: the key ends in "&"
};

// The signature base string and the signed URL of one request. `params` holds "name=value"
// strings whose values are already percent-encoded; the OAuth parameters are appended to it
// and the whole list is sorted byte by byte, as the signature requires.
struct SignedRequest {
    std::string baseString;
    std::string url;
};
SignedRequest SignRequest(const OAuthCredentials& credentials, std::string_view method,
                          std::string_view url, std::vector<std::string>& params,
                          std::string_view timestamp, std::string_view nonce);

// The "+10 rule": the candidate, or its numeric value plus 10 when it equals the previous
// timestamp (so two signings that get the same time from the service still differ).
std::string NextTimestamp(std::string_view candidate, std::string_view previous);

} // namespace zentavo::cloud
