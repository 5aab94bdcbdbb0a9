// The release signature over filelist.xml, checked against keys in both accepted forms.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "platform/BuildSettings.h"
#include "updater/ReleaseSignature.h"

namespace zentavo::updater {
namespace {

// A fresh Ed25519 key for each instance, with its public half in both forms the verifier accepts:
// raw hex and PEM.
struct KeyPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    // Each construction draws a new random key, so two KeyPair objects never share a key; the
    // "another key" case below relies on that.
    KeyPair() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* made = nullptr;
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &made);
        EVP_PKEY_CTX_free(ctx);
        key.reset(made);
    }
    // Ed25519 signs the message itself rather than a digest, so no digest algorithm is passed to
    // the init call. The result is the 64 raw signature bytes, not hex.
    std::string Sign(const std::string& data) const {
        std::string sig(64, '\0');
        size_t size = sig.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    // Produces 64 lowercase hex digits from the 32-byte raw public key. The buffer holds three
    // chars: two digits plus snprintf's terminator.
    std::string Hex() const {
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &size);
        std::string out;
        char two[3];
        for (unsigned char c : raw) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    }
    // Writes the SubjectPublicKeyInfo PEM text ("BEGIN PUBLIC KEY") into a memory BIO and reads it
    // back.
    std::string Pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The BIO owns the buffer that `data` points into, so the text is copied out before
        // BIO_free releases it.
        std::string out(data, static_cast<size_t>(size));
        BIO_free(bio);
        return out;
    }
};

// These exact bytes are what gets signed; the cases below change one byte or append one to show
// the check covers all of them.
const std::string kList = "<?xml version=\"1.0\"?>\n<Files>\n  <File Name=\"zentavo\" /></Files>\n";

TEST(ReleaseSignature, AcceptsTheSignatureOfTheExactBytesWithEitherKeyForm) {
    const KeyPair pair;
    const std::string sig = pair.Sign(kList);
    EXPECT_TRUE(VerifyReleaseSignature(kList, sig, pair.Hex()));
    EXPECT_TRUE(VerifyReleaseSignature(kList, sig, pair.Pem()));
    // Whitespace around a hex key, as an environment variable or file might carry, is accepted.
    EXPECT_TRUE(VerifyReleaseSignature(kList, sig, " " + pair.Hex() + "\n"));
}

TEST(ReleaseSignature, RefusesChangedListsWrongKeysAndDamagedSignatures) {
    const KeyPair pair;
    const KeyPair other;
    const std::string sig = pair.Sign(kList);
    std::string changed = kList;
    // Uppercases the first letter of "zentavo", which changes one byte and keeps the length.
    changed[changed.find("zentavo")] = 'Z';
    std::string flipped = sig;
    // Flips the lowest bit of byte 10, so the signature is still 64 bytes and only the
    // cryptographic check can catch it.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Case {
        const char* what;
        std::string data, sig, key;
    };
    // A 128-char hex string is refused as a signature, so signatures must be raw bytes. The short
    // key drops one byte, leaving 62 digits.
    const Case cases[] = {
        {"changed list", changed, sig, pair.Hex()},
        {"one more byte", kList + " ", sig, pair.Hex()},
        {"another key", kList, sig, other.Hex()},
        {"flipped bit", kList, flipped, pair.Hex()},
        {"no signature", kList, "", pair.Hex()},
        {"short signature", kList, sig.substr(0, 63), pair.Hex()},
        {"hex signature", kList, std::string(128, 'a'), pair.Hex()},
        {"an HTML page", kList, "<html>404 Not Found</html>", pair.Hex()},
        {"no key", kList, sig, ""},
        {"short key", kList, sig, pair.Hex().substr(2)},
        {"not hex", kList, sig, std::string(64, 'z')},
        {"not a key", kList, sig, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(VerifyReleaseSignature(c.data, c.sig, c.key, &error));
        // Every refusal also reports a reason through the error argument.
        EXPECT_FALSE(error.empty());
    }
}

// The build's key is the release key's public half, and the environment can replace it.
TEST(ReleaseSignature, TheBuiltInKeyIsAUsableEd25519KeyAndTheEnvironmentWins) {
    // The variable is saved so it can be restored at the end, leaving the environment for later
    // tests as it was.
    const char* saved = std::getenv("ZENTAVO_UPDATE_PUBLIC_KEY");
    const std::string savedText = saved ? saved : "";
    ::unsetenv("ZENTAVO_UPDATE_PUBLIC_KEY");
    const std::string built = platform::GetBuildSetting(platform::BuildSetting::UpdatePublicKey);
    std::string error;
    // The garbage signature is the right length, so the only check left to fail is the match
    // itself.
    VerifyReleaseSignature(kList, std::string(64, 'x'), built, &error);
    EXPECT_EQ(error, "the signature does not match") << built; // the key itself loaded
    const KeyPair pair;
    ::setenv("ZENTAVO_UPDATE_PUBLIC_KEY", pair.Hex().c_str(), 1);
    // With the variable set, the build setting yields the environment's key, so a freshly made
    // pair verifies.
    EXPECT_TRUE(
        VerifyReleaseSignature(kList, pair.Sign(kList),
                               platform::GetBuildSetting(platform::BuildSetting::UpdatePublicKey)));
    if (saved)
        ::setenv("ZENTAVO_UPDATE_PUBLIC_KEY", savedText.c_str(), 1);
    else
        ::unsetenv("ZENTAVO_UPDATE_PUBLIC_KEY");
}

TEST(ReleaseSignature, Sha256OfBytesAndFiles) {
    // The standard SHA-256 test vector for "abc", in lowercase hex.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(FileSha256Hex("/nonexistent/zentavo"));
    EXPECT_FALSE(FileSha256Hex("/tmp")); // a folder has no hash
}

} // namespace
} // namespace zentavo::updater
