/*
 * Runs the fetcher's downloads on one libcurl multi handle with a fixed set of slots; each slot
 * owns an easy handle and a file sink that are reused from one transfer to the next. Start claims
 * the first free slot, sets up its handle once and adds it to the multi handle; a transfer that
 * fails before being added stays busy, with its code kept in the slot. Run hands those back first,
 * then drives the multi handle, and Collect turns each completed message into a Finished entry
 * through Finish, which frees the slot. The active count rises in Start and falls only in Finish.
 */
#include "net/MultiFetcher.h"

#include <algorithm>
#include <optional>

#include <curl/curl.h>

#include "net/CurlTransfer.h"
#include "platform/BuildSettings.h"

namespace zentavo {

namespace fs = std::filesystem;

// Slots point back to the Impl through owner, and the libcurl handles hold pointers to their
// slots, so neither the Impl nor the slot vector may move or resize after construction.
struct MultiFetcher::Impl {
    struct Slot {
        Impl* owner = nullptr;
        CURL* easy = nullptr;
        bool busy = false;
        bool configured = false; // the options that stay set have been set
        bool added = false;      // on the multi handle (false: failed before it started)
        // The code handed back for a transfer that never reached the multi handle; CURLE_OK
        // otherwise.
        int failed = CURLE_OK;
        std::uint64_t tag = 0;
        fs::path file;
        curltransfer::FileSink sink;
        // The transfer's latest counts, from its progress calls.
        curl_off_t dlTotal = 0;
        curl_off_t dlNow = 0;
    };

    // Keeps the slot's counts, then asks the fetcher's stop receiver.
    static int SlotProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                            curl_off_t ulNow) {
        // user is the slot itself, set as CURLOPT_XFERINFODATA in Start.
        Slot& slot = *static_cast<Slot*>(user);
        slot.dlTotal = dlTotal;
        slot.dlNow = dlNow;
        // The value goes back to libcurl: non-zero aborts only this slot's transfer.
        return curltransfer::ForwardProgress(slot.owner->stop, dlTotal, dlNow, ulTotal, ulNow);
    }

    CURLM* multi = nullptr;
    IXFerinfo* stop = nullptr;
    std::vector<Slot> slots;
    std::optional<std::string> caBundle;
    bool caBundleRead = false;
    // Busy slots, counted whether or not they reached the multi handle; HasFreeSlot compares it
    // with the slot count.
    int active = 0;
    // Summed in Collect from CURLINFO_NUM_CONNECTS of each completed transfer.
    long connections = 0;

    // Hands a slot's transfer back: file closed (removed on failure), slot free again.
    void Finish(Slot& slot, int result, long status, std::vector<Finished>& finished) {
        // Only an added handle is removed; a slot that failed in Start never reached the multi
        // handle.
        if (slot.added)
            curl_multi_remove_handle(multi, slot.easy);
        slot.added = false;
        // CloseSink may replace the result, so the Finished entry and the disk-room flag both use
        // what it returns.
        result = curltransfer::CloseSink(slot.sink, slot.file, result);
        slot.busy = false;
        --active;
        // The disk-room flag is set only when the final result is a write error and the sink
        // recorded lack of room; a write error from another cause leaves it false.
        finished.push_back({slot.tag, result, status, slot.sink.written,
                            result == CURLE_WRITE_ERROR && slot.sink.noRoom});
    }

    void Collect(std::vector<Finished>& finished) {
        int left = 0;
        // Drains every queued message; only CURLMSG_DONE marks a finished transfer.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            char* owner = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
            // CURLINFO_PRIVATE holds the slot pointer set in Start; a handle without one is
            // skipped rather than dereferenced.
            if (owner == nullptr)
                continue;
            Slot& slot = *reinterpret_cast<Slot*>(owner);
            const int result = msg->data.result;
            long status = 0;
            curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
            long opened = 0;
            // NUM_CONNECTS counts only the new connections this transfer opened, so a reused
            // connection adds 0.
            if (curl_easy_getinfo(slot.easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK)
                connections += opened;
            Finish(slot, result, status, finished);
        }
    }
};

MultiFetcher::MultiFetcher(int maxTransfers, IXFerinfo* stop) : m_impl(std::make_unique<Impl>()) {
    m_impl->multi = curl_multi_init();
    m_impl->stop = stop;
    // A count of zero or less still gives one slot, so at least one transfer can run.
    m_impl->slots.resize(static_cast<std::size_t>(maxTransfers > 0 ? maxTransfers : 1));
    for (auto& slot : m_impl->slots)
        slot.owner = m_impl.get();
}

MultiFetcher::~MultiFetcher() {
    std::vector<Finished> dropped;
    for (auto& slot : m_impl->slots) {
        // Busy slots are finished as aborted so that their sinks are closed and their files
        // removed; the Finished entries are discarded.
        if (slot.busy)
            m_impl->Finish(slot, CURLE_ABORTED_BY_CALLBACK, 0, dropped);
    }
    // Easy handles are cleaned up only after Finish has removed them from the multi handle, and
    // the multi handle goes last.
    for (auto& slot : m_impl->slots) {
        if (slot.easy != nullptr)
            curl_easy_cleanup(slot.easy);
    }
    if (m_impl->multi != nullptr)
        curl_multi_cleanup(m_impl->multi);
}

bool MultiFetcher::HasFreeSlot() const {
    return m_impl->active < static_cast<int>(m_impl->slots.size());
}

int MultiFetcher::Active() const {
    return m_impl->active;
}

std::uint64_t MultiFetcher::KnownBytesUnderWay() const {
    std::uint64_t bytes = 0;
    for (const auto& slot : m_impl->slots) {
        if (slot.busy)
            bytes +=
                static_cast<std::uint64_t>(std::max<curl_off_t>({slot.dlTotal, slot.dlNow, 0}));
    }
    return bytes;
}

long MultiFetcher::ConnectionsOpened() const {
    return m_impl->connections;
}

bool MultiFetcher::Start(std::uint64_t tag, const std::string& url, const fs::path& file,
                         std::uint64_t maxBytes) {
    Impl& d = *m_impl;
    std::size_t index = 0;
    while (index < d.slots.size() && d.slots[index].busy)
        ++index;
    if (index == d.slots.size())
        return false;
    Impl::Slot& slot = d.slots[index];
    slot.busy = true;
    slot.added = false;
    slot.failed = CURLE_OK;
    slot.tag = tag;
    slot.file = file;
    slot.dlTotal = 0;
    slot.dlNow = 0;
    // Counted before any failure below, so a transfer that cannot start still holds its slot until
    // Run hands it back.
    ++d.active;
    if (slot.easy == nullptr)
        slot.easy = curl_easy_init();
    if (d.multi == nullptr || slot.easy == nullptr) {
        slot.failed = CURLE_FAILED_INIT;
        // True even on failure: the slot is taken, and the next Run reports CURLE_FAILED_INIT for
        // it.
        return true;
    }
    if (!d.caBundleRead) {
        d.caBundleRead = true;
        // Read once: the setting does not change during a fetcher's life.
        d.caBundle = curltransfer::CombinedCaBundle(
            slot.easy, platform::GetBuildSetting(platform::BuildSetting::CaFile));
    }
    if (!curltransfer::OpenSink(slot.sink, file, maxBytes)) {
        slot.failed = CURLE_WRITE_ERROR;
        return true;
    }
    CURL* curl = slot.easy;
    if (!slot.configured) {
        // Set once: the slot's handle runs only this fetcher's downloads, so everything but
        // the URL and the bound stays as it is from one transfer to the next (the slot and
        // its sink never move: the vector is sized once).
        curltransfer::SetCommonOptions(curl, d.caBundle);
        curltransfer::StreamInto(curl, slot.sink);
        // Also without a stop receiver: an interrupt the process recorded stops the transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::SlotProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &slot);
        curl_easy_setopt(curl, CURLOPT_PRIVATE, &slot);
        slot.configured = true;
    }
    // The sink, URL and bound change with every transfer, so they are set each time, outside the
    // once-only block.
    curltransfer::AttachSink(curl, slot.sink);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curltransfer::SetBound(curl, slot.sink.limit);
    if (curl_multi_add_handle(d.multi, curl) != CURLM_OK) {
        slot.failed = CURLE_FAILED_INIT;
        return true;
    }
    // Only now is the slot marked added, so that Run and Finish treat the handle as being on the
    // multi handle.
    slot.added = true;
    return true;
}

void MultiFetcher::Run(int waitMs, std::vector<Finished>& finished) {
    Impl& d = *m_impl;
    const std::size_t before = finished.size();
    for (auto& slot : d.slots) {
        // Slots that never reached the multi handle are handed back first, with their stored
        // failure and status 0, even when the multi handle is missing.
        if (slot.busy && !slot.added)
            d.Finish(slot, slot.failed, 0, finished);
    }
    if (d.multi == nullptr || d.active == 0)
        return;
    int running = 0;
    curl_multi_perform(d.multi, &running);
    d.Collect(finished);
    // When a transfer has already ended, none is left, or waitMs is 0 or less, Run returns without
    // waiting, so finished transfers are reported at once.
    if (finished.size() > before || d.active == 0 || waitMs <= 0)
        return;
    // Sleeps until network activity or until waitMs passes, then drives the transfers once more.
    curl_multi_poll(d.multi, nullptr, 0, waitMs, nullptr);
    curl_multi_perform(d.multi, &running);
    d.Collect(finished);
}

} // namespace zentavo
