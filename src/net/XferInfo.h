#pragma once

#include <cstdint>

namespace zentavo {

// Progress of a running transfer. Totals are 0 while unknown. Returning non-zero stops the
// transfer (the call then fails with CURLE_ABORTED_BY_CALLBACK, 42). Called on the
// transfer's own thread.
class IXFerinfo {
public:
    virtual int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                           std::int64_t ulNow) = 0;

protected:
    ~IXFerinfo() = default;
};

// The one rule every receiver uses to turn counters into a percentage: nothing when the
// total is not positive (nullopt-like -1), else now * 100 / total in 64-bit, truncated.
inline int PercentOf(std::int64_t now, std::int64_t total) {
    if (total <= 0 || now <= 0)
        return -1;
    return static_cast<int>(now * 100 / total);
}

// Whether a transfer delivered what was asked for: it completed (libcurl's 0) and the server
// did not answer with an error (status 400 and above; a file:// address has no status). The
// one rule every caller of HttpClient and MultiFetcher judges a transfer by.
inline bool TransferDelivered(int curlResult, long httpStatus) {
    return curlResult == 0 && httpStatus < 400;
}

} // namespace zentavo
