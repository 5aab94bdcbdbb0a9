/*
 * Small text, hashing and file helpers. Encoding, digests, HMAC, secret comparison and random
 * strings go through OpenSSL, while UTF-8 checks, GBK conversion and file input and output go
 * through the platform helpers.
 */
#include "Text.h"

#include "platform/Codec.h"
#include "platform/FileIo.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zentavo::standin {

namespace fs = std::filesystem;

// Example: "a b/é" becomes "a%20b%2F%C3%A9", with each UTF-8 byte of é encoded on its own.
std::string PercentEncode(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes; the resize drops it, so 5 bytes reserve 9 and keep 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string HmacSha1Base64(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    // A SHA-1 digest is 20 bytes, so the Base64 text is 28 characters.
    return Base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

static std::string DigestHex(const EVP_MD* md, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Two lowercase hex digits per digest byte: 40 for SHA-1, 64 for SHA-256.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

std::string Sha1Hex(std::string_view bytes) {
    return DigestHex(EVP_sha1(), bytes);
}
std::string Sha256Hex(std::string_view bytes) {
    return DigestHex(EVP_sha256(), bytes);
}

bool SameSecret(std::string_view a, std::string_view b) {
    // Differing lengths return false at once; only equal-length contents go through the
    // constant-time compare.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

static std::string RandomFrom(std::string_view alphabet, std::size_t length) {
    std::vector<unsigned char> raw(length);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("no random bytes");
    std::string out;
    for (unsigned char b : raw)
        out += alphabet[b % alphabet.size()];
    return out;
}

std::string RandomAlnum(std::size_t length) {
    return RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", length);
}

std::string RandomDigits(std::size_t length) {
    // The first digit comes from 1-9, so the number never starts with zero; a length of 0 still
    // yields one digit.
    std::string out = RandomFrom("123456789", 1);
    if (length > 1)
        out += RandomFrom("0123456789", length - 1);
    return out;
}

std::string FormatTime(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

std::time_t ToTimeT(fs::file_time_type t) {
    // file_clock may use another epoch than system_clock, so the value is converted through
    // to_sys; to_time_t then drops the fraction of a second.
    const auto system = std::chrono::file_clock::to_sys(t);
    return std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
}

std::optional<std::string> RequestTextToUtf8(std::string_view bytes) {
    if (platform::IsValidUtf8(bytes))
        return std::string(bytes);
    // Text that is not valid UTF-8 is read as GBK; the result is whatever that conversion gives,
    // nullopt included.
    return platform::GbkToUtf8(bytes);
}

std::optional<fs::path> SafeRelativePath(std::string_view utf8) {
    if (!platform::IsValidUtf8(utf8))
        return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    bool any = false;
    // The <= lets a trailing separator yield one last, empty part; empty and "." parts are
    // skipped, so "a//./b/" gives a/b.
    while (start <= utf8.size()) {
        std::size_t end = utf8.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = utf8.size();
        const std::string_view part = utf8.substr(start, end - start);
        // A leading separator: "/x" gives an empty first part with more text after it.
        if (start == 0 && part.empty() && end < utf8.size())
            return std::nullopt; // absolute
        if (part == "..")
            return std::nullopt;
        // Only the first part is checked, so "C:x" and "c:\dir" are refused.
        if (part.size() >= 2 && part[1] == ':' && start == 0)
            return std::nullopt; // drive letter
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7F)
                return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            out /= std::string(part);
            any = true;
        }
        start = end + 1;
    }
    // Nothing kept, as for "", "." or "./", means there is no usable path.
    if (!any)
        return std::nullopt;
    return out;
}

std::optional<std::string> ReadFileBytes(const fs::path& file) {
    // Passes a limit of 2^31 bytes (2 GiB) to the reader.
    return platform::ReadFileLimited(file, std::uintmax_t{1} << 31);
}

bool WriteFileBytes(const fs::path& file, std::string_view bytes) {
    return platform::SaveFileAtomic(file, bytes);
}

std::string Trim(std::string_view text) {
    // Example: "  ab \n" gives "ab"; text made only of blanks gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace zentavo::standin
