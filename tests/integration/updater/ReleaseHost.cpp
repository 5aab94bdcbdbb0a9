/*
 * Runs a local HTTP release host for updater tests. The constructor makes an Ed25519 key and
 * starts an httplib server on a background thread. Publish builds update.xml, a signed file list
 * and one zip per file into maps that the request handler reads. The handler, Stall, Endless,
 * Publish and Requests share the bodies, stall and endless sets and the request log under m_mutex,
 * so a test can change what is served while the updater is fetching. The destructor sets
 * m_stopping and wakes the condition variable before stopping the server, which releases stalled
 * and endless requests so the server thread can be joined.
 */
#include "ReleaseHost.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "TempDir.h"
#include "net/ZipArchiver.h"
#include "updater/ReleaseSignature.h"

namespace zentavo::test {

namespace fs = std::filesystem;

namespace {

// Writes two lowercase hex digits per byte, high nibble first: byte 0xA7 gives "a7", so 32 key
// bytes give 64 characters.
std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Hex of the SHA-256 digest of the whole string, always 64 characters, the form the list's Hash
// and PackHash attributes carry.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return Hex(digest, sizeof digest);
}

// Formats `when` in UTC as year-month-dayThour:minute:secondZ; the 20 characters and the
// terminator fit the 32-byte buffer.
std::string UtcText(std::time_t when) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A zip holding the one file `leaf`.
std::string ZipOf(const std::string& leaf, const std::string& bytes) {
    // The temporary directory holds the source file and the zip only until return, so the zip's
    // bytes are read out before `dir` goes away; an empty result means the archive could not be
    // made.
    TempDir dir;
    MakeTree(dir.Path(), {{leaf, bytes}});
    const fs::path zip = dir / "packed.zip";
    ZipHandle handle = ZipCreate(zip);
    if (!handle)
        return {};
    const bool added = ZipAddFile(handle, leaf, dir / leaf);
    // The archive is closed before it is read so it is complete on disk; after a failed add, the
    // empty result makes Publish fail.
    ZipClose(handle);
    return added ? ReadAll(zip) : std::string();
}

// Packs the file `source` into `zip` as the one entry `leaf`.
bool ZipFileAs(const std::string& leaf, const fs::path& source, const fs::path& zip) {
    ZipHandle handle = ZipCreate(zip);
    if (!handle)
        return false;
    const bool added = ZipAddFile(handle, leaf, source);
    ZipClose(handle);
    return added;
}

// The bytes of `file` from `offset`, at most `length` of them; empty at its end or on an error.
std::string ReadPart(const fs::path& file, size_t offset, size_t length) {
    // An offset past the end makes the read fail with gcount 0, which gives an empty part; a short
    // read at the end keeps only the gcount bytes actually read.
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string part(length, '\0');
    in.read(part.data(), static_cast<std::streamsize>(length));
    part.resize(in ? length : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return part;
}

} // namespace

ReleaseHost::ReleaseHost()
    : m_server(std::make_unique<httplib::Server>()), m_packed(std::make_unique<TempDir>()) {
    // If key generation fails, m_key stays null and m_publicHex stays empty; Sign then returns
    // empty, so Publish fails rather than serve an unsigned list.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1) {
        m_key = key;
        unsigned char raw[32];
        size_t size = sizeof raw;
        // Ed25519 public keys are 32 bytes, so size comes back as 32 and the hex is 64 characters.
        if (EVP_PKEY_get_raw_public_key(key, raw, &size) == 1)
            m_publicHex = Hex(raw, size);
    }
    EVP_PKEY_CTX_free(ctx);

    // One handler serves every GET path. It checks, in order, stalled parts, endless parts,
    // disk-backed bodies and in-memory bodies, then falls back to 404. Each request is logged
    // first, including ones that end in 404, so Requests counts attempts.
    m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(m_mutex);
        m_log.push_back(req.path);
        for (const auto& part : m_stalls) {
            if (req.path.find(part) != std::string::npos) {
                // wait_for releases m_mutex while it waits, so other requests and Publish can
                // proceed. It wakes when the destructor sets m_stopping or after 120 seconds, and
                // the client then gets 503.
                m_stopped.wait_for(lock, std::chrono::seconds(120), [this] { return m_stopping; });
                res.status = 503;
                return;
            }
        }
        for (const auto& part : m_endless) {
            if (req.path.find(part) != std::string::npos) {
                // The provider runs later on the server thread, outside the handler's lock, so it
                // takes m_mutex itself for each 64 KiB block. Returning false once m_stopping is
                // set ends the response.
                res.set_chunked_content_provider("application/octet-stream",
                                                 [this](size_t, httplib::DataSink& sink) {
                                                     static const std::string block(64 * 1024, 'z');
                                                     {
                                                         std::lock_guard guard(m_mutex);
                                                         if (m_stopping)
                                                             return false;
                                                     }
                                                     return sink.write(block.data(), block.size());
                                                 });
                return;
            }
        }
        if (const auto file = m_fileBodies.find(req.path); file != m_fileBodies.end()) {
            // The path is copied into the provider's capture because a later Publish may replace
            // m_fileBodies while this body is still streaming.
            const fs::path path = file->second;
            std::error_code ec;
            const size_t size = fs::file_size(path, ec);
            res.set_content_provider(
                size, "application/octet-stream",
                [path](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Reads at most 1 MiB per call, so a large zip is never held whole in memory.
                    // An empty part, at end of file or on a read error, returns false and aborts
                    // the response.
                    const std::string part =
                        ReadPart(path, offset, std::min<size_t>(length, 1 << 20));
                    return !part.empty() && sink.write(part.data(), part.size());
                });
            return;
        }
        const auto it = m_bodies.find(req.path);
        if (it == m_bodies.end()) {
            res.status = 404;
            return;
        }
        // Keys in m_bodies match only the exact request path, unlike the substring matches for
        // stalls and endless parts above.
        res.set_content(it->second, "application/octet-stream");
    });
    // Binds an ephemeral loopback port before listening, so Url is valid as soon as the
    // constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Spins until the server thread is accepting, so a test's first request cannot arrive before
    // the listen.
    while (!m_server->is_running())
        std::this_thread::yield();
}

ReleaseHost::~ReleaseHost() {
    {
        std::lock_guard lock(m_mutex);
        // m_stopping is set under the same lock the waiting handlers use, so their predicate
        // cannot miss it between its check and the wait.
        m_stopping = true;
    }
    m_stopped.notify_all();
    // The server is stopped only after stalled waits and endless providers have been released, so
    // the listen thread can finish its requests and be joined.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    // EVP_PKEY_free accepts null, so a failed key generation needs no separate check here.
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
}

std::string ReleaseHost::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Ed25519 signs the whole message in one EVP_DigestSign call with no digest named. The signature
// is 64 raw bytes, served as they are in filelist.xml.sig. Returns empty when there is no key or
// any step fails.
std::string ReleaseHost::Sign(const std::string& data) const {
    std::string out(64, '\0');
    size_t size = out.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        m_key && ctx &&
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(m_key)) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? out : std::string();
}

// Builds every body into locals and swaps them in under the lock only at the end. A failure
// therefore leaves the previous release served, and a client never sees a half-built one.
bool ReleaseHost::Publish(const Release& release) {
    std::map<std::string, std::string> bodies;
    std::string servers;
    // Server i points at Url()/s<i>/, so servers=3 gives entries s0, s1 and s2.
    for (int i = 0; i < release.servers; ++i)
        servers += "<Server Name=\"s" + std::to_string(i) + "\" Addr=\"" + Url() + "/s" +
                   std::to_string(i) + "/\"/>";
    bodies["/update.xml"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Update><Setting>"
                            "<SoftName>Zentavo</SoftName><UTF8Encode>1</UTF8Encode><MainExe>" +
                            release.announcedMainExe + "</MainExe><Version>" + release.announced +
                            "</Version><ServerGroup>" + servers + "</ServerGroup></Setting><Log>V" +
                            release.announced + "</Log></Update>\n";

    // Only the last server's folder gets files. With servers=3 every file path is under /s2/, so
    // the updater must move past s0 and s1, whose requests get 404.
    const std::string files = "/s" + std::to_string(release.servers - 1) + "/";
    std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Files";
    if (!release.version.empty())
        list += " Version=\"" + release.version + "\"";
    if (!release.mainExe.empty())
        list += " MainExe=\"" + release.mainExe + "\"";
    // "+30d" becomes an absolute UTC time, now plus 2592000 seconds. Any other non-empty text is
    // written verbatim, so tests can send malformed or past expiries.
    if (release.expires == "+30d")
        list += " Expires=\"" + UtcText(std::time(nullptr) + 30 * 24 * 3600) + "\"";
    else if (!release.expires.empty())
        list += " Expires=\"" + release.expires + "\"";
    list += ">\n";
    for (const auto& [name, bytes] : release.files) {
        // Each file is zipped under its leaf name only: with one server, share/data.txt becomes
        // entry data.txt, served at /s0/share/data.txt.zip.
        const std::string zip = ZipOf(fs::path(name).filename().string(), bytes);
        if (zip.empty())
            return false;
        // Hash covers the unpacked bytes and PackHash covers the zip, so both the download and
        // what it unpacks can be checked.
        list += "  <File Name=\"" + name + "\" Hash=\"" + Sha256(bytes) +
                "\" Type=\"zipsinglefile\" PackHash=\"" + Sha256(zip) + "\"/>\n";
        bodies[files + name + ".zip"] = zip;
    }
    std::map<std::string, fs::path> fileBodies;
    for (const auto& [name, source] : release.largeFiles) {
        // Each large file's zip gets a fresh number in m_packed, so zips from earlier Publish
        // calls that may still be streaming are not overwritten.
        const fs::path zip = *m_packed / (std::to_string(m_packedCount++) + ".zip");
        const auto hash = updater::FileSha256Hex(source);
        if (!hash || !ZipFileAs(fs::path(name).filename().string(), source, zip))
            return false;
        const auto packHash = updater::FileSha256Hex(zip);
        if (!packHash)
            return false;
        list += "  <File Name=\"" + name + "\" Hash=\"" + *hash +
                "\" Type=\"zipsinglefile\" PackHash=\"" + *packHash + "\"/>\n";
        fileBodies[files + name + ".zip"] = zip;
    }
    list += "</Files>\n";
    // The signature covers the list text exactly as served, so it is computed only after the last
    // line is appended.
    const std::string signature = Sign(list);
    if (signature.empty())
        return false;
    bodies[files + "filelist.xml"] = list;
    bodies[files + "filelist.xml.sig"] = signature;
    std::lock_guard lock(m_mutex);
    m_bodies = std::move(bodies);
    m_fileBodies = std::move(fileBodies);
    // Publish clears stalls and endless parts, so a test must set them after publishing.
    m_stalls.clear();
    m_endless.clear();
    return true;
}

void ReleaseHost::Stall(const std::string& part) {
    std::lock_guard lock(m_mutex);
    m_stalls.insert(part);
}

void ReleaseHost::Endless(const std::string& part) {
    std::lock_guard lock(m_mutex);
    m_endless.insert(part);
}

// Counts logged paths ending in `suffix`; the size check keeps compare from getting an
// out-of-range start. For example, suffix ".sig" counts every /sN/filelist.xml.sig request.
int ReleaseHost::Requests(const std::string& suffix) const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& path : m_log)
        count += path.size() >= suffix.size() &&
                         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0
                     ? 1
                     : 0;
    return count;
}

} // namespace zentavo::test
