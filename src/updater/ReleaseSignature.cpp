/*
 * Hashes bytes and files with SHA-256 into lower-case hex, and checks an Ed25519 signature over
 * release data, all through OpenSSL's EVP interface. Each OpenSSL object is owned by a unique_ptr
 * whose deleter calls the matching free function, so every early return releases it.
 * VerifyReleaseSignature turns the key text into an EVP_PKEY through LoadPublicKey, then checks
 * the signature in one call.
 */
#include "updater/ReleaseSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <fstream>
#include <memory>

namespace zentavo::updater {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Writes two lower-case digits per byte, high nibble first: 0xA7 gives 10 and 7, so "a7".
std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Returning -1 for anything but a hex digit, in either case, makes LoadPublicKey refuse the key.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strips spaces, tabs, CR and LF at both ends, so a key with a trailing newline still has exactly
// 64 hex digits.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Returns null unless the text yields an Ed25519 key: a PEM block must parse and be of that type,
// and the raw form must be exactly 64 hex digits, each pair one byte ("3f" is 3*16+15 = 63).
Pkey LoadPublicKey(std::string_view text) {
    text = Trim(text);
    if (text.starts_with("-----BEGIN")) {
        std::unique_ptr<BIO, BioFree> bio(
            BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        if (!bio)
            return nullptr;
        Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
        if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
            return nullptr;
        return key;
    }
    std::array<unsigned char, 32> raw{};
    if (text.size() != raw.size() * 2)
        return nullptr;
    for (size_t i = 0; i < raw.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return nullptr;
        raw[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

} // namespace

// Returns an empty string when the one-shot digest fails, otherwise 64 hex digits.
std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    return Hex(digest, size);
}

std::optional<std::string> FileSha256Hex(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::array<char, 64 * 1024> buffer{};
    // The last read stops short at end of file and ends the loop, but its gcount bytes are still
    // hashed; only bad() then marks a read error.
    while (in) {
        in.read(buffer.data(), buffer.size());
        if (in.gcount() > 0 &&
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
            return std::nullopt;
    }
    if (in.bad())
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
        return std::nullopt;
    return Hex(digest, size);
}

bool VerifyReleaseSignature(std::string_view data, std::string_view signature,
                            std::string_view publicKey, std::string* error) {
    const auto fail = [error](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    const Pkey key = LoadPublicKey(publicKey);
    if (!key)
        return fail("no usable Ed25519 public key is configured");
    if (signature.size() != 64)
        return fail("the signature is not 64 bytes");
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so none is given here and the whole data is checked in the
    // single EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail("cannot set up the signature check");
    const int ok = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(data.data()), data.size());
    if (ok != 1)
        return fail("the signature does not match");
    return true;
}

} // namespace zentavo::updater
