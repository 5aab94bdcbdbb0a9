#include "cloud/CloudClient.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "cloud/CloudReply.h"
#include "platform/CrtRand.h"

namespace zentavo {

namespace {

// The service's JSON replies (time, tokens, account, upload location and result, deletion)
// are a few hundred bytes.
constexpr std::uint64_t kMostReplyBytes = 64 << 10;
// A folder listing takes about 250 bytes an entry: room for some 60,000 files, while the
// parsed listing of that many (about ten times the text) still fits in memory with ease.
constexpr std::uint64_t kMostListingBytes = 16 << 20;

// Seeds the thread's generator once. Reseeding with the clock on every call would make all
// nonces of one second equal, and together with a repeated timestamp the service would
// refuse the request as a replay. The clock is mixed with a random value so that two
// processes started in the same second do not draw the same sequence either.
void SeedOncePerThread() {
    thread_local bool seeded = false;
    if (seeded)
        return;
    auto seed = static_cast<std::uint32_t>(std::time(nullptr));
    try {
        std::random_device device;
        seed ^= device();
    } catch (...) {
        // No entropy source: the clock alone still gives one sequence per thread.
    }
    platform::CrtSrand(seed);
    seeded = true;
}

} // namespace

CloudClient::CloudClient(CloudHosts hosts, std::string root)
    : m_hosts(std::move(hosts)), m_root(std::move(root)) {}

void CloudClient::SetConsumer(std::string key, std::string secret) {
    std::lock_guard lock(m_mutex);
    m_credentials.consumerKey = std::move(key);
    m_credentials.consumerSecret = std::move(secret);
}

void CloudClient::SetToken(std::string token, std::string secret) {
    std::lock_guard lock(m_mutex);
    m_credentials.token = std::move(token);
    m_credentials.tokenSecret = std::move(secret);
}

cloud::OAuthToken CloudClient::GetToken() const {
    std::lock_guard lock(m_mutex);
    return {m_credentials.token, m_credentials.tokenSecret};
}

namespace {
thread_local IXFerinfo* t_threadStop = nullptr;
} // namespace

CloudClient::ThreadStop::ThreadStop(IXFerinfo* stop) : m_previous(t_threadStop) {
    t_threadStop = stop;
}

CloudClient::ThreadStop::~ThreadStop() {
    t_threadStop = m_previous;
}

IXFerinfo* CloudClient::ThreadStopSignal() {
    return t_threadStop;
}

bool CloudClient::StopRequested() const {
    IXFerinfo* stop = m_stop.load();
    if (stop && stop->OnXferInfo(0, 0, 0, 0) != 0)
        return true;
    IXFerinfo* threadStop = t_threadStop;
    return threadStop && threadStop->OnXferInfo(0, 0, 0, 0) != 0;
}

std::string CloudClient::GetTimestamp() {
    std::string reply;
    std::optional<std::string> candidate;
    Progress progress(*this, nullptr);
    if (!StopRequested() &&
        m_http.Get(JoinUrl(m_hosts.api, "/open/time"), reply, kMostReplyBytes, progress.Get()) == 0)
        candidate = cloud::ParseTimeReply(reply);
    if (!candidate) {
        const auto now = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
        candidate = std::to_string(now);
    }
    std::lock_guard lock(m_mutex);
    m_previousTimestamp = cloud::NextTimestamp(*candidate, m_previousTimestamp);
    return m_previousTimestamp;
}

std::string CloudClient::MakeNonce() {
    SeedOncePerThread();
    return cloud::BuildNonce([] { return platform::CrtRand(); });
}

std::string CloudClient::SignUrl(std::string_view method, const std::string& url,
                                 std::vector<std::string>& params) {
    const std::string timestamp = GetTimestamp();
    const std::string nonce = MakeNonce();
    cloud::OAuthCredentials credentials;
    {
        std::lock_guard lock(m_mutex);
        credentials = m_credentials;
    }
    return cloud::SignRequest(credentials, method, url, params, timestamp, nonce).url;
}

std::optional<std::string> CloudClient::SignedGetUrl(const std::string& url,
                                                     std::vector<std::string> params) {
    if (StopRequested())
        return std::nullopt;
    return SignUrl("GET", url, params);
}

bool CloudClient::SignedGet(const std::string& url, std::vector<std::string> params,
                            std::string& body, std::uint64_t maxBytes, IXFerinfo* progress) {
    const std::optional<std::string> signedUrl = SignedGetUrl(url, std::move(params));
    if (!signedUrl)
        return false;
    Progress both(*this, progress);
    return m_http.Get(*signedUrl, body, maxBytes, both.Get()) == 0;
}

bool CloudClient::ExchangeToken(const std::string& path) {
    std::string reply;
    if (!SignedGet(JoinUrl(m_hosts.apiTls, path), {}, reply, kMostReplyBytes))
        return false;
    const auto pair = cloud::ParseTokenReply(reply);
    if (!pair)
        return false;
    SetToken(pair->token, pair->secret);
    return true;
}

bool CloudClient::RequestToken() {
    return ExchangeToken("/open/requestToken");
}

bool CloudClient::AccessToken() {
    return ExchangeToken("/open/accessToken");
}

bool CloudClient::GetAccountInfo(std::string& userName) {
    return CheckAccount(userName) == cloud::AccountAnswer::Accepted;
}

cloud::AccountAnswer CloudClient::CheckAccount(std::string& userName) {
    const std::optional<std::string> signedUrl =
        SignedGetUrl(JoinUrl(m_hosts.api, "/1/account_info"), {});
    if (!signedUrl)
        return cloud::AccountAnswer::Unreachable;
    std::string reply;
    Progress progress(*this, nullptr);
    if (m_http.Get(*signedUrl, reply, kMostReplyBytes, progress.Get()) != 0)
        return cloud::AccountAnswer::Unreachable;
    return cloud::ReadAccountReply(m_http.LastResponseCode(), reply, userName);
}

std::string CloudClient::ListingPathOf(const std::string& path) {
    // A sub-folder's name may hold any character (a character's name in its history
    // folder): each level is percent-encoded as UTF-8, the slashes between them kept.
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        out += PercentEncode(std::string_view(path).substr(start, slash - start));
        if (slash == path.size())
            break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

bool CloudClient::ListFolder(const std::string& path, std::vector<CloudEntry>& entries) {
    {
        std::lock_guard lock(m_mutex);
        m_listingRefusal.clear();
    }
    std::string reply;
    if (!SignedGet(JoinUrl(m_hosts.api, "/1/metadata/" + m_root + "/" + ListingPathOf(path)), {},
                   reply, kMostListingBytes))
        return false;
    std::string refusal;
    const bool listed = cloud::ParseListingReleasing(std::move(reply), path, entries, &refusal);
    std::lock_guard lock(m_mutex);
    m_listingRefusal = std::move(refusal);
    return listed;
}

std::string CloudClient::ListingRefusal() const {
    std::lock_guard lock(m_mutex);
    return m_listingRefusal;
}

std::string CloudClient::NormalisedPath(const std::string& remotePath) {
    if (!remotePath.empty() && remotePath.front() == '/')
        return remotePath;
    return "/" + remotePath;
}

bool CloudClient::DeleteEntry(const std::string& remotePath) {
    std::vector<std::string> params{"path=" + PercentEncode(NormalisedPath(remotePath)),
                                    "root=" + m_root};
    // The reply is not read: the transfer reaching the service is the whole result.
    std::string reply;
    return SignedGet(JoinUrl(m_hosts.api, "/1/fileops/delete"), std::move(params), reply,
                     kMostReplyBytes);
}

bool CloudClient::DownloadFile(const std::string& remotePath, std::string& out,
                               std::uint64_t maxBytes, IXFerinfo* progress) {
    std::vector<std::string> params{"path=" + PercentEncode(NormalisedPath(remotePath)),
                                    "root=" + m_root};
    return SignedGet(JoinUrl(m_hosts.content, "/1/fileops/download_file"), std::move(params), out,
                     maxBytes, progress);
}

bool CloudClient::DownloadToFile(const std::string& remotePath, const std::filesystem::path& file,
                                 std::uint64_t maxBytes, IXFerinfo* progress) {
    std::vector<std::string> params{"path=" + PercentEncode(NormalisedPath(remotePath)),
                                    "root=" + m_root};
    const std::optional<std::string> signedUrl =
        SignedGetUrl(JoinUrl(m_hosts.content, "/1/fileops/download_file"), std::move(params));
    if (!signedUrl)
        return false;
    Progress both(*this, progress);
    return m_http.GetToFile(*signedUrl, file, maxBytes, both.Get()) == 0;
}

bool CloudClient::UploadFile(const std::string& remotePath, const std::filesystem::path& localFile,
                             IXFerinfo* progress) {
    std::string locateReply;
    if (!SignedGet(JoinUrl(m_hosts.content, "/1/fileops/upload_locate"), {}, locateReply,
                   kMostReplyBytes))
        return false;
    const auto location = cloud::ReadTextMember(locateReply, "url");
    if (!location || location->empty())
        return false;
    // The location comes from the network; only a web address may receive the file.
    if (location->rfind("http://", 0) != 0 && location->rfind("https://", 0) != 0)
        return false;
    std::string uploadUrl = *location;
    if (uploadUrl.back() != '/')
        uploadUrl += '/';
    uploadUrl += "1/fileops/upload_file";

    std::vector<std::string> params{"overwrite=true", "root=" + m_root,
                                    "path=" + PercentEncode(NormalisedPath(remotePath))};
    const std::string signedUrl = SignUrl("POST", uploadUrl, params);
    std::string reply;
    Progress both(*this, progress);
    if (StopRequested() ||
        m_http.PostFile(signedUrl, localFile, reply, kMostReplyBytes, both.Get()) != 0)
        return false;
    // Nothing of the reply is used beyond the presence of the new file's id.
    return cloud::HasMember(reply, "file_id");
}

} // namespace zentavo
