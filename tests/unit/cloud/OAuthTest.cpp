/*
 * Checks the OAuth building blocks one at a time: keyed SHA-1 digests, Base64, percent encoding,
 * the signed URL and its base string, nonce construction from a rand-style generator, and
 * time-stamp stepping. The signing cases compare against fixtures computed outside this code, so
 * both the base string and the final URL, with the signature first and the rest sorted, are pinned
 * to exact text. The nonce tests seed platform::CrtSrand and pass CrtRand or a constant function,
 * which makes the output deterministic.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cloud/OAuth.h"
#include "platform/CrtRand.h"

namespace zentavo::cloud {
namespace {

// Two lowercase hex digits per byte, high nibble first, so raw digest bytes can be compared as
// text.
std::string Hex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// Known digest vectors, covering keys shorter than the block as well as longer ones.
TEST(HmacSha1, Rfc2202Vectors) {
    struct Case {
        std::string key;
        std::string data;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
         "\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        // Keys longer than a block are hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(HmacSha1(c.key, c.data)), c.digest) << c.data;
}

// Padding follows the leftover bytes: one gives two characters and "==", two give three characters
// and "=". For twenty bytes, eighteen fill six groups of four and the last two add three
// characters and one pad, 28 in all.
TEST(Base64, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases)
        EXPECT_EQ(Base64Encode(plain), encoded) << plain;
    // A SHA-1 digest always gives 28 characters with one pad.
    EXPECT_EQ(Base64Encode(std::string(20, '\xff')), "//////////////////////////8=");
}

// Only letters, digits and "-._~" are copied; every other byte becomes "%" and two uppercase hex
// digits, one group per UTF-8 byte, and the input stops at the first zero byte.
TEST(PercentEncode, UnreservedCopiedEverythingElseEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"}, // never "+"
        {"+/=", "%2B%2F%3D"},
        {"&%?#", "%26%25%3F%23"},
        {"/Interface.zip", "%2FInterface.zip"},
        {"电", "%E7%94%B5"}, // one Chinese character, three groups
        {"梦江南", "%E6%A2%A6%E6%B1%9F%E5%8D%97"},
        {std::string("ab\0cd", 5), "ab"}, // text ends at a zero byte
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(PercentEncode(text), encoded) << text;
}

// Expected values come from make_fixtures.py in this folder, which signs with Python's own
// hmac, base64 and urllib.
struct SigningCase {
    // params hold already-encoded "name=value" text, so in the base string the path is encoded a
    // second time (%2F becomes %252F).
    const char* name;
    std::string method;
    std::string url;
    std::vector<std::string> params;
    OAuthCredentials credentials;
    std::string timestamp;
    std::string nonce;
    std::string baseString;
    std::string signedUrl;
};

// One GET with a token, one with only the consumer pair and so no oauth_token, and one POST whose
// path holds Chinese text and a space.
TEST(SignRequest, MatchesIndependentlyComputedFixtures) {
    const OAuthCredentials consumerOnly{"k9Uo5DqWh3Zn8NyL", "s3Gs5tOl6Ha3Be4B", "", ""};
    OAuthCredentials download = consumerOnly;
    download.token = "tok123";
    download.tokenSecret = "tsec456";
    OAuthCredentials upload = consumerOnly;
    upload.token = "acc789";
    upload.tokenSecret = "asec000";

    const std::vector<SigningCase> cases = {
        {"with token",
         "GET",
         "http://127.0.0.1:18080/1/fileops/download_file",
         {"path=" + PercentEncode("/Interface.zip"), "root=app_folder"},
         download,
         "1700000000",
         "a1B2cDeF",
         "GET&http%3A%2F%2F127.0.0.1%3A18080%2F1%2Ffileops%2Fdownload_file&oauth_consumer_key%"
         "3Dk9Uo5DqWh3Zn8NyL%26oauth_nonce%3Da1B2cDeF%26oauth_signature_method%3DHMAC-SHA1%"
         "26oauth_timestamp%3D1700000000%26oauth_token%3Dtok123%26oauth_version%3D1.0%26path%"
         "3D%252FInterface.zip%26root%3Dapp_folder",
         "http://127.0.0.1:18080/1/fileops/"
         "download_file?oauth_signature=%2FCdV4%2FKngul3qhbR7PPYup4QJ7w%3D&oauth_consumer_key="
         "k9Uo5DqWh3Zn8NyL&oauth_nonce=a1B2cDeF&oauth_signature_method=HMAC-SHA1&oauth_"
         "timestamp=1700000000&oauth_token=tok123&oauth_version=1.0&path=%2FInterface.zip&"
         "root=app_folder"},
        {"no token",
         "GET",
         "https://127.0.0.1:18443/open/requestToken",
         {},
         consumerOnly,
         "1700000010",
         "Q0r8StUv",
         "GET&https%3A%2F%2F127.0.0.1%3A18443%2Fopen%2FrequestToken&oauth_consumer_key%"
         "3Dk9Uo5DqWh3Zn8NyL%26oauth_nonce%3DQ0r8StUv%26oauth_signature_method%3DHMAC-SHA1%"
         "26oauth_timestamp%3D1700000010%26oauth_version%3D1.0",
         "https://127.0.0.1:18443/open/"
         "requestToken?oauth_signature=u5jwtpznjaFzdJpxMWRwDzZnPAY%3D&oauth_consumer_key="
         "k9Uo5DqWh3Zn8NyL&oauth_nonce=Q0r8StUv&oauth_signature_method=HMAC-SHA1&oauth_"
         "timestamp=1700000010&oauth_version=1.0"},
        {"chinese post",
         "POST",
         "http://127.0.0.1:18081/upload/1/fileops/upload_file",
         {"overwrite=true", "root=app_folder", "path=" + PercentEncode("/电五区 梦江南.zip")},
         upload,
         "1700000020",
         "x5y6ZaBc",
         "POST&http%3A%2F%2F127.0.0.1%3A18081%2Fupload%2F1%2Ffileops%2Fupload_file&oauth_"
         "consumer_key%3Dk9Uo5DqWh3Zn8NyL%26oauth_nonce%3Dx5y6ZaBc%26oauth_signature_method%"
         "3DHMAC-SHA1%26oauth_timestamp%3D1700000020%26oauth_token%3Dacc789%26oauth_version%3D1."
         "0%26overwrite%3Dtrue%26path%3D%252F%25E7%2594%25B5%25E4%25BA%2594%25E5%258C%25BA%"
         "2520%25E6%25A2%25A6%25E6%25B1%259F%25E5%258D%2597.zip%26root%3Dapp_folder",
         "http://127.0.0.1:18081/upload/1/fileops/"
         "upload_file?oauth_signature=QzI%2BynEMR%2F%2Beaqhvtni1h98inO0%3D&oauth_consumer_key="
         "k9Uo5DqWh3Zn8NyL&oauth_nonce=x5y6ZaBc&oauth_signature_method=HMAC-SHA1&oauth_"
         "timestamp=1700000020&oauth_token=acc789&oauth_version=1.0&overwrite=true&path=%2F%E7%"
         "94%B5%E4%BA%94%E5%8C%BA%20%E6%A2%A6%E6%B1%9F%E5%8D%97.zip&root=app_folder"},
    };
    for (SigningCase c : cases) {
        const SignedRequest result =
            SignRequest(c.credentials, c.method, c.url, c.params, c.timestamp, c.nonce);
        EXPECT_EQ(result.baseString, c.baseString) << c.name;
        EXPECT_EQ(result.url, c.signedUrl) << c.name;
    }
}

// With an empty token, neither the base string nor the parameter list has oauth_token, and the
// signing key is the consumer secret followed by "&".
TEST(SignRequest, EmptyTokenCarriesNoTokenParameterAndKeyEndsInAmpersand) {
    const OAuthCredentials credentials{"key", "secret", "", ""};
    std::vector<std::string> params;
    const SignedRequest result =
        SignRequest(credentials, "GET", "http://127.0.0.1/x", params, "100", "a0b0cdef");
    EXPECT_EQ(result.baseString.find("oauth_token"), std::string::npos);
    for (const std::string& param : params)
        EXPECT_NE(param.rfind("oauth_token=", 0), 0u) << param;
    // The signature is made with "secret&" exactly.
    const std::string expected =
        PercentEncode(Base64Encode(HmacSha1("secret&", result.baseString)));
    EXPECT_NE(result.url.find("?oauth_signature=" + expected + "&"), std::string::npos);
}

// SignRequest adds its oauth parameters to the caller's vector and sorts whole strings, so "pat=z"
// comes before "path=a" because "=" sorts below "h", and equal names are ordered by value.
TEST(SignRequest, SortsWholeParametersWithPrefixFirst) {
    const OAuthCredentials credentials{"k", "s", "t", "ts"};
    std::vector<std::string> params{"path=b", "pat=z", "path=a", "overwrite=true"};
    SignRequest(credentials, "GET", "http://127.0.0.1/x", params, "1", "n");
    const std::vector<std::string> expected{"oauth_consumer_key=k",
                                            "oauth_nonce=n",
                                            "oauth_signature_method=HMAC-SHA1",
                                            "oauth_timestamp=1",
                                            "oauth_token=t",
                                            "oauth_version=1.0",
                                            "overwrite=true",
                                            "pat=z",
                                            "path=a",
                                            "path=b"};
    EXPECT_EQ(params, expected);
}

// Seeding the generator first makes each nonce reproducible from the seed.
TEST(Nonce, FollowsTheGeneratorFormula) {
    // Expected values from make_fixtures.py.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {1u, "o1o4wSVm"}, {12345u, "o7e6ERLQ"}, {1700000000u, "A6h0WJRG"}};
    for (const auto& [seed, nonce] : cases) {
        platform::CrtSrand(seed);
        EXPECT_EQ(BuildNonce([] { return platform::CrtRand(); }), nonce) << seed;
    }
}

// Over constant outputs from 0 to 32767, positions 1 and 3 are digits 0 to 8 and the other six are
// letters A to Y or a to y.
TEST(Nonce, ShapeOverTheWholeOutputRange) {
    // Extreme generator outputs reach the ends of each range but never 9, Z or z.
    for (const int r : {0, 1, 16383, 32766, 32767}) {
        const std::string nonce = BuildNonce([r] { return r; });
        ASSERT_EQ(nonce.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            const char c = nonce[i];
            if (i == 1 || i == 3) {
                EXPECT_TRUE(c >= '0' && c <= '8') << nonce;
            } else {
                EXPECT_TRUE((c >= 'A' && c <= 'Y') || (c >= 'a' && c <= 'y')) << nonce;
            }
        }
    }
}

// A candidate equal to the previous stamp becomes previous plus ten, otherwise it is used as
// given; "abc" reads as 0, so repeating it gives "10".
TEST(Timestamp, SameCandidateMovesOnByTen) {
    struct Case {
        const char* candidate;
        const char* previous;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"1700000000", "", "1700000000"},
        {"1700000000", "1700000000", "1700000010"},
        {"1700000000", "1700000010", "1700000000"},
        {"abc", "abc", "10"}, // text that is no number counts as 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextTimestamp(c.candidate, c.previous), c.expected) << c.candidate;
}

} // namespace
} // namespace zentavo::cloud
