/*
 * Checks that HttpClient verifies the TLS peer against a loopback HTTPS server whose certificate
 * is made in memory. SelfSigned builds a key and a self-issued certificate and keeps the
 * certificate's PEM text. The test writes that text to a temporary file and offers it through
 * ZENTAVO_CA_FILE. Each case sets or clears the variable before one GET, then compares the
 * returned code and body. The server must be started before Port is read for the URLs.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "LoopbackServer.h"
#include "TempDir.h"
#include "net/HttpClient.h"

using namespace zentavo;
using namespace zentavo::test;

namespace {

// A self-signed certificate for the address 127.0.0.1 only, made fresh for the test.
struct SelfSigned {
    SelfSigned() {
        // One P-256 key both signs the certificate and is its public key, which is what makes the
        // certificate self-signed.
        key = EVP_EC_gen("prime256v1");
        cert = X509_new();
        // The version field counts from zero, so 2 means X.509 v3, the version that can carry the
        // extensions added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Validity starts 60 s in the past, so a clock slightly behind still accepts the
        // certificate, and ends 3600 s from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Zentavo test"), -1, -1,
                                   0);
        // The issuer is the same name as the subject, so the certificate is its own issuer.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is both issuer and subject of the extension context, as a self-issued
        // certificate needs.
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The subject alternative name holds only an IP entry, so a host name such as localhost
        // never matches. CA:TRUE lets the certificate act as a trust anchor when it is loaded from
        // the CA file.
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(cert, ext, -1);
            // X509_add_ext keeps its own copy, so the made extension is freed on each pass.
            X509_EXTENSION_free(ext);
        }
        // Signing comes last, because any field changed after it would no longer match the
        // signature.
        X509_sign(cert, key, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        // The memory BIO's data is not NUL-terminated and is owned by the BIO, so it is copied by
        // length before BIO_free.
        const long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // The destructor frees raw OpenSSL pointers, so a copy would free them twice.
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pem;
};

} // namespace

// Peers are always verified; ZENTAVO_CA_FILE adds a bundle to the system's, it does not
// switch verification off or replace the host check.
TEST(HttpClientTls, ExtraCaFileIsTrustedAndHostIsStillChecked) {
    SelfSigned cert;
    // The server uses the certificate's key and certificate, so cert is declared first and is
    // therefore destroyed after the server.
    LoopbackServer server(std::make_unique<httplib::SSLServer>(cert.cert, cert.key), "https");
    server.Http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello over tls", "text/plain");
    });
    server.Start();
    TempDir dir;
    WriteAll(dir / "extra.pem", cert.pem);
    ScopedEnv env;
    // One client serves every case, so the test relies on the variable being read for each request
    // rather than once.
    HttpClient client;

    struct Case {
        std::optional<std::string> caFile;
        std::string host;
        int code;
    };
    const Case cases[] = {
        {std::nullopt, "127.0.0.1", 60},                   // unknown issuer
        {(dir / "missing.pem").string(), "127.0.0.1", 60}, // an unreadable extra adds nothing
        {(dir / "extra.pem").string(), "127.0.0.1", 0},
        {(dir / "extra.pem").string(), "localhost", 60}, // the certificate names 127.0.0.1 only
    };
    for (const auto& c : cases) {
        env.Set("ZENTAVO_CA_FILE", c.caFile);
        std::string out;
        const std::string url =
            "https://" + c.host + ":" + std::to_string(server.Port()) + "/hello";
        EXPECT_EQ(client.Get(url, out, 1 << 20), c.code)
            << c.caFile.value_or("(none)") << " " << c.host;
        // A failed transfer must leave the output empty rather than hold partial text.
        EXPECT_EQ(out, c.code == 0 ? "hello over tls" : "");
    }
}
