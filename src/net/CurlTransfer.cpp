#include "net/CurlTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include "net/XferInfo.h"
#include "platform/DiskBudget.h"
#include "platform/FileIo.h"
#include "platform/Interrupt.h"

namespace zentavo::curltransfer {

namespace {

std::atomic<long> g_stallSeconds{60};

// A line slower than this over the whole stall window is no line a player would wait on: a
// real mirror or cloud service sends far more, and a trickling peer is cut off within a minute.
constexpr long kFloorBytesPerSecond = 1024;

// The overall limit of one transfer: as long as its largest allowed body takes on a slow line
// (64 KB/s), and never less than two minutes. Documents of a few megabytes get the two
// minutes; a 256 MB backup about 68 minutes, a 512 MB add-on file about 2.3 hours, the 4 GiB
// package bound about 18 hours: a real package of tens of megabytes is far inside it.
std::atomic<long> g_shortestTotalSeconds{120};
std::atomic<std::uint64_t> g_slowLineBytesPerSecond{64 * 1024};

long TotalLimitMs(std::uint64_t bytes) {
    const std::uint64_t rate = std::max<std::uint64_t>(g_slowLineBytesPerSecond.load(), 1);
    const std::uint64_t seconds =
        std::max<std::uint64_t>(bytes / rate, static_cast<std::uint64_t>(g_shortestTotalSeconds));
    constexpr std::uint64_t kMostSeconds = std::numeric_limits<long>::max() / 1000;
    return static_cast<long>(std::min(seconds, kMostSeconds) * 1000);
}

// CA bundles are a few hundred kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxBundleBytes = 16u << 20;

// libcurl's default of 16 KB turns a large package into tens of thousands of small writes.
constexpr long kReceiveBufferBytes = 512L * 1024;

// Sinks open at once, in this process: each may grow by a step between two looks at the free
// space, so each look asks room for all of them.
std::atomic<std::uint64_t> g_openSinks{0};

// Whether the sink may take `bytes` more without crossing its file system's reserve. Looks
// at the disk only when the bytes go past what the previous look allowed: before the first
// byte (for the announced length, when there is one), then once per step.
bool RoomFor(FileSink& sink, std::uint64_t bytes) {
    if (bytes <= sink.checkedUpTo - sink.written)
        return true;
    const std::uint64_t open = std::max<std::uint64_t>(g_openSinks.load(), 1);
    std::uint64_t ask = std::max<std::uint64_t>(bytes, platform::kDiskCheckStepBytes * open);
    if (!sink.lookedAtLength) {
        sink.lookedAtLength = true;
        curl_off_t announced = -1;
        if (sink.curl != nullptr &&
            curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0)
            ask = std::max(ask, static_cast<std::uint64_t>(announced));
    }
    if (!platform::HasRoomFor(sink.folder, ask))
        return false;
    sink.checkedUpTo = sink.written + std::max<std::uint64_t>(bytes, platform::kDiskCheckStepBytes);
    return true;
}

// Writes each chunk straight to the file; a body growing past the bound (one that announced
// no length, or a false one) or into the disk's reserve is cut off with a write error.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    auto* sink = static_cast<FileSink*>(user);
    if (data == nullptr || sink == nullptr)
        return bytes == 0 ? 1 : 0;
    if (bytes > sink->limit - sink->written) {
        sink->tooLarge = true;
        return bytes == 0 ? 1 : 0;
    }
    if (!RoomFor(*sink, bytes)) {
        sink->noRoom = true;
        return bytes == 0 ? 1 : 0;
    }
    std::size_t left = bytes;
    while (left > 0) {
        const ssize_t n = ::write(sink->fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes == 0 ? 1 : 0;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    sink->written += bytes;
    return bytes;
}

} // namespace

long StallSeconds() {
    return g_stallSeconds.load();
}

void SetStallSeconds(long seconds) {
    g_stallSeconds = seconds;
}

void SetTimeLimits(long shortestSeconds, std::uint64_t slowLineBytesPerSecond) {
    g_shortestTotalSeconds = shortestSeconds;
    g_slowLineBytesPerSecond = slowLineBytesPerSecond;
}

// libcurl takes either a bundle file or an in-memory bundle, not both, so when an extra
// bundle is wanted the two are joined in memory and handed over as a blob; the system's
// CA folder (CURLOPT_CAPATH) keeps working beside it. An unreadable extra file adds nothing.
std::optional<std::string> CombinedCaBundle(CURL* curl, const std::string& extraFile) {
    if (extraFile.empty())
        return std::nullopt;
    std::optional<std::string> extra = platform::ReadFileLimited(extraFile, kMaxBundleBytes);
    if (!extra)
        return std::nullopt;
    char* systemFile = nullptr;
    std::string bundle;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &systemFile) == CURLE_OK && systemFile)
        bundle = platform::ReadFileLimited(systemFile, kMaxBundleBytes).value_or(std::string());
    bundle += "\n";
    bundle += *extra;
    return bundle;
}

void SetCommonOptions(CURL* curl, const std::optional<std::string>& caBundle) {
    // Addresses come from server lists and replies; only the web protocols may be reached,
    // directly or through a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (caBundle) {
        curl_blob blob{const_cast<char*>(caBundle->data()), caBundle->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect loop ends with CURLE_TOO_MANY_REDIRECTS (47) instead of spinning for ever.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    // Fewer, larger writes for big bodies; the buffer lives as long as the handle.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 8L);
    // A stalled or trickling peer must not hold a transfer forever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kFloorBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_stallSeconds.load());
}

int ForwardProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                    curl_off_t ulNow) {
    // A Ctrl-C or SIGTERM the process recorded stops every transfer at its next call (about
    // once a second even on a stalled line) with CURLE_ABORTED_BY_CALLBACK (42).
    if (platform::InterruptRequested())
        return 1;
    auto* receiver = static_cast<IXFerinfo*>(user);
    if (receiver == nullptr)
        return 0;
    return receiver->OnXferInfo(dlTotal, dlNow, ulTotal, ulNow);
}

bool OpenSink(FileSink& sink, const std::filesystem::path& file, std::uint64_t maxBytes) {
    sink = FileSink{};
    sink.limit = maxBytes;
    sink.folder = file.parent_path();
    sink.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (sink.fd >= 0)
        ++g_openSinks;
    return sink.fd >= 0;
}

void StreamInto(CURL* curl, FileSink& sink) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    AttachSink(curl, sink);
    SetBound(curl, sink.limit);
}

void AttachSink(CURL* curl, FileSink& sink) {
    sink.curl = curl;
}

void SetBound(CURL* curl, std::uint64_t maxBytes, std::uint64_t sendBytes) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(
                         maxBytes, std::numeric_limits<curl_off_t>::max())));
    const std::uint64_t moved =
        maxBytes > UINT64_MAX - sendBytes ? UINT64_MAX : maxBytes + sendBytes;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TotalLimitMs(moved));
}

int CloseSink(FileSink& sink, const std::filesystem::path& file, int result) {
    if (result == CURLE_WRITE_ERROR && sink.tooLarge)
        result = CURLE_FILESIZE_EXCEEDED;
    if (sink.fd < 0)
        return result; // never opened: what is there (a link, say) is not ours to remove
    if (::close(sink.fd) != 0 && result == CURLE_OK)
        result = CURLE_WRITE_ERROR;
    sink.fd = -1;
    --g_openSinks;
    sink.curl = nullptr;
    if (result != CURLE_OK)
        ::unlink(file.c_str());
    return result;
}

} // namespace zentavo::curltransfer
