/*
 * Creates, once, a self-signed P-256 certificate and its key for loopback TLS and writes them as
 * PEM files. The certificate is its own issuer and is marked as a CA, so the same cert.pem is also
 * the trust anchor a client loads. AddExtension builds each X.509v3 extension against that
 * certificate.
 */
#include "TlsCert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both this certificate, which lets "hash" take the subject key
    // identifier from its public key; that key is set before the extensions are added.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed either way.
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

bool EnsureTlsCertificate(const fs::path& folder, std::string& error) {
    const fs::path certFile = folder / "cert.pem";
    const fs::path keyFile = folder / "key.pem";
    std::error_code ec;
    // Only a complete pair is kept; if either file is missing, both are made anew.
    if (fs::exists(certFile, ec) && fs::exists(keyFile, ec))
        return true;
    fs::create_directories(folder, ec);

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) {
        error = "cannot create a key";
        return false;
    }
    // 2 is the zero-based encoding of X.509 version 3.
    X509_set_version(cert.get(), 2);
    // Seconds since the epoch serve as the serial, so each regenerated certificate gets a new one.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
    // Valid from one day back, so a client clock up to a day behind still accepts it, until 10 *
    // 365 days (315360000 s) ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Zentavo stand-in"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
        !AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
        error = "cannot add certificate extensions";
        return false;
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        error = "cannot sign the certificate";
        return false;
    }
    std::unique_ptr<FILE, FileCloser> keyOut(std::fopen(keyFile.c_str(), "wb"));
    std::unique_ptr<FILE, FileCloser> certOut(std::fopen(certFile.c_str(), "wb"));
    if (!keyOut || !certOut ||
        PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_X509(certOut.get(), cert.get()) != 1) {
        error = "cannot write " + folder.string();
        return false;
    }
    // Leaves the key readable and writable by the owner only; a failure here is ignored through
    // ec.
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    return true;
}

} // namespace zentavo::standin
