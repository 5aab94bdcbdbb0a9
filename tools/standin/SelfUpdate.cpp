/*
 * Builds the self-update folder's content in memory. That is update.xml describing the release,
 * filelist.xml listing every file with the SHA-256 of the file and of its single-file zip, and an
 * Ed25519 signature over filelist.xml's bytes. UpdateSigningKey owns an OpenSSL key pair generated
 * at construction; BuildUpdateFolder only borrows it to sign. The builder reads version.txt,
 * log.txt and files/ below the update folder. It writes one zip per file into the work folder and
 * reads each back for hashing and serving. Per-file problems become warnings instead of stopping
 * the build.
 */
#include "SelfUpdate.h"

#include "Text.h"
#include "ZipWriter.h"

#include <openssl/evp.h>
#include <pugixml.hpp>

#include <algorithm>
#include <ctime>
#include <sstream>

namespace zentavo::standin {

namespace fs = std::filesystem;

namespace {

std::string XmlText(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

// gmtime_r gives UTC, for example 1970-01-01T00:00:00Z: 20 characters, well inside the 32-byte
// buffer.
std::string UtcText(std::time_t when) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The header keeps the key as void*, and this turns it back into OpenSSL's type.
EVP_PKEY* Key(void* key) {
    return static_cast<EVP_PKEY*>(key);
}

} // namespace

// If any step fails, m_key stays null; Valid, PublicHex and Sign all check for that.
UpdateSigningKey::UpdateSigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1)
        m_key = key;
    EVP_PKEY_CTX_free(ctx);
}

UpdateSigningKey::~UpdateSigningKey() {
    EVP_PKEY_free(Key(m_key));
}

// An Ed25519 public key is 32 bytes, written high nibble first, so a byte 0xA3 becomes "a3" and
// the whole key 64 digits. The result is empty when there is no key.
std::string UpdateSigningKey::PublicHex() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (!m_key || EVP_PKEY_get_raw_public_key(Key(m_key), raw, &size) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[raw[i] >> 4];
        out += digits[raw[i] & 15];
    }
    return out;
}

// Ed25519 signs in one pass with no separate digest, hence the null digest in the init call. The
// 64-byte buffer is then cut to the length OpenSSL reports.
std::string UpdateSigningKey::Sign(const std::string& data) const {
    std::string out(64, '\0');
    size_t size = out.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        m_key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, Key(m_key)) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(size);
    return out;
}

UpdateFolder BuildUpdateFolder(const fs::path& updateDir, const fs::path& workDir,
                               const std::string& filesUrl, const std::string& versionOverride,
                               const UpdateSigningKey& key) {
    UpdateFolder out;
    out.version = versionOverride;
    // The override wins. Otherwise version.txt is trimmed, and "3.05" is used only when that file
    // cannot be read; an empty file gives an empty version.
    if (out.version.empty())
        out.version = Trim(ReadFileBytes(updateDir / "version.txt").value_or("3.05"));
    // A missing log gives an empty CDATA section in update.xml.
    out.log = ReadFileBytes(updateDir / "log.txt").value_or("");

    pugi::xml_document update;
    auto decl = update.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto root = update.append_child("Update");
    auto setting = root.append_child("Setting");
    setting.append_child("SoftName").text() = "Zentavo";
    setting.append_child("ShortName").text() = "Zentavo";
    setting.append_child("UTF8Encode").text() = "1";
    setting.append_child("MainExe").text() = "zentavo";
    setting.append_child("AdCode").text() = "0";
    setting.append_child("Version").text() = out.version.c_str();
    auto group = setting.append_child("ServerGroup");
    auto server = group.append_child("Server");
    server.append_attribute("Name") = "本地更新服务器";
    server.append_attribute("Addr") = filesUrl.c_str();
    root.append_child("Log").append_child(pugi::node_cdata).set_value(out.log.c_str());
    out.updateXml = XmlText(update);

    // filelist.xml: Hash is the SHA-256 (lower-case hex) of the file itself, PackHash that of
    // the zip it is delivered in.
    pugi::xml_document list;
    auto listDecl = list.append_child(pugi::node_declaration);
    listDecl.append_attribute("version") = "1.0";
    listDecl.append_attribute("encoding") = "utf-8";
    // The signed facts: which release this is, the program started after the swap, and until
    // when the list is good (30 days, as scripts/sign-release makes it by default).
    auto files = list.append_child("Files");
    files.append_attribute("Version") = out.version.c_str();
    files.append_attribute("MainExe") = "zentavo";
    // The expiry is the build time plus 2,592,000 seconds, in UTC.
    files.append_attribute("Expires") = UtcText(std::time(nullptr) + 30 * 24 * 3600).c_str();
    std::vector<fs::path> sources;
    std::error_code ec;
    // A read error ends the walk early; a missing files/ folder gives an empty list that is still
    // signed.
    for (auto it = fs::recursive_directory_iterator(updateDir / "files", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file())
            sources.push_back(it->path());
    }
    // Sorting fixes the list order, so the same tree produces the same File order in the signed
    // bytes.
    std::sort(sources.begin(), sources.end());
    fs::create_directories(workDir, ec);
    for (const auto& source : sources) {
        // For example, files/bin/a.so gets the name "bin/a.so". Inside its zip, only the bare file
        // name "a.so" is stored.
        const std::string name = fs::relative(source, updateDir / "files").generic_string();
        const auto bytes = ReadFileBytes(source);
        if (!bytes) {
            out.warnings.push_back("cannot read " + source.string());
            continue;
        }
        // out.files grows by two per listed file, so the zips are named 0.zip, 2.zip, 4.zip and so
        // on. A skipped file reuses the next number.
        const fs::path zipPath = workDir / (std::to_string(out.files.size()) + ".zip");
        {
            ZipWriter zip(zipPath);
            zip.AddFile(source.filename().string(), *bytes, std::time(nullptr));
            if (!zip.Close()) {
                out.warnings.push_back("cannot pack " + name);
                continue;
            }
        }
        const auto packed = ReadFileBytes(zipPath);
        // If the written zip cannot be read back, the file is left out of the list without a
        // warning.
        if (!packed)
            continue;
        auto file = files.append_child("File");
        file.append_attribute("Name") = name.c_str();
        file.append_attribute("Hash") = Sha256Hex(*bytes).c_str();
        file.append_attribute("Type") = "zipsinglefile";
        file.append_attribute("PackHash") = Sha256Hex(*packed).c_str();
        // The raw file and its zip are both kept, under Name and Name.zip.
        out.files[name] = *bytes;
        out.files[name + ".zip"] = *packed;
    }
    out.fileList = XmlText(list);
    // The signature covers these exact bytes, so fileList has to be served unchanged for a check
    // against the public key to pass.
    out.fileListSignature = key.Sign(out.fileList);
    if (out.fileListSignature.empty())
        out.warnings.push_back("cannot sign filelist.xml");
    return out;
}

} // namespace zentavo::standin
