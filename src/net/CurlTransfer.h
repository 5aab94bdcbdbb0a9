#pragma once

// What every libcurl transfer of the program shares, whichever interface drives it: the
// safety options, the CA bundle and the sink that streams a body into a file. Used only
// inside the net library.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <curl/curl.h>

namespace zentavo::curltransfer {

// The stall limit in seconds (HttpClient::SetStallSeconds).
long StallSeconds();
void SetStallSeconds(long seconds);
// The overall limits (HttpClient::SetTimeLimits).
void SetTimeLimits(long shortestSeconds, std::uint64_t slowLineBytesPerSecond);

// The system's CA bundle plus the extra bundle named by ZENTAVO_CA_FILE, as one PEM text;
// nullopt when no extra bundle is wanted (libcurl then uses the system store as built).
std::optional<std::string> CombinedCaBundle(CURL* curl, const std::string& extraFile);

// The options every transfer carries after a reset: web protocols only (also through
// redirects), verified TLS, a bounded number of redirects, the larger receive buffer, no
// signals, the connect limit and the low-speed floor (below 1 KB/s over the stall window
// fails with CURLE_OPERATION_TIMEDOUT). `caBundle` (from CombinedCaBundle) must outlive the
// transfer.
void SetCommonOptions(CURL* curl, const std::optional<std::string>& caBundle);

// Progress to an IXFerinfo given as user pointer (null: nothing reported, never stops).
int ForwardProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                    curl_off_t ulNow);

// The file a body streams into. The free space of its file system is watched as it grows
// (platform/DiskBudget.h): before the first byte against the announced length, then every
// few megabytes; a body that would cross the reserve is cut off with a write error and
// `noRoom` set.
struct FileSink {
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    bool tooLarge = false;
    bool noRoom = false;
    CURL* curl = nullptr;          // the transfer, for its announced length
    std::filesystem::path folder;  // where the file is, for the free space
    std::uint64_t checkedUpTo = 0; // bytes the last look at the free space allowed
    bool lookedAtLength = false;
};

// Opens `file` for a sink: created or truncated, never through a link. False when it cannot.
bool OpenSink(FileSink& sink, const std::filesystem::path& file, std::uint64_t maxBytes);

// Sets the write function, the sink and the bound (SetBound) on `curl`, and ties the sink to
// `curl` (AttachSink).
void StreamInto(CURL* curl, FileSink& sink);
// Ties an opened sink to the transfer that fills it; for a handle whose write function and
// data are set already.
void AttachSink(CURL* curl, FileSink& sink);
// Sets the bounds of a transfer that receives at most `maxBytes` bytes and sends `sendBytes`
// alone, for a handle whose receiver is set already: an announced length above `maxBytes`
// fails before any byte is written, and the transfer may take as long as all of it takes on a
// slow line (see SetTimeLimits), then it fails with CURLE_OPERATION_TIMEDOUT (28).
void SetBound(CURL* curl, std::uint64_t maxBytes, std::uint64_t sendBytes = 0);

// Closes the sink and turns libcurl's result into the transfer's: a body past the bound is
// CURLE_FILESIZE_EXCEEDED, a failed close CURLE_WRITE_ERROR, a body cut off for the disk's
// reserve CURLE_WRITE_ERROR with `noRoom` still set. On failure the file is removed (when the
// sink had opened it).
int CloseSink(FileSink& sink, const std::filesystem::path& file, int result);

} // namespace zentavo::curltransfer
