#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/XferInfo.h"

namespace zentavo {

// Downloads into files, several at once, all on the calling thread (libcurl's multi
// interface): no thread per transfer and no switching between them, which on a machine with
// few cores costs more than the transfers of small files themselves. Up to `maxTransfers`
// run at a time, each on an easy handle kept for the fetcher's life; the connections stay
// open in the fetcher's pool between transfers, so files from one host go over at most
// `maxTransfers` connections however many there are.
//
// Each body streams into its file with HttpClient::GetToFile's rules: the file is created or
// truncated and never opened through a link, a body above its bound fails with
// CURLE_FILESIZE_EXCEEDED (63), one that cannot be written with CURLE_WRITE_ERROR (23), and
// on any failure the file is removed. The disk's reserve is kept as there. An HTTP error status is
// a successful transfer, as there: the caller judges it. The same safety options and stall limit
// apply.
class MultiFetcher {
public:
    struct Finished {
        std::uint64_t tag;       // the caller's, from Start
        int result;              // libcurl's result code, 0 = success
        long status;             // HTTP status, 0 when none arrived
        std::uint64_t bytes = 0; // body bytes written to the file
        // The body was cut off (CURLE_WRITE_ERROR) because it would have crossed the reserve
        // of free space on its file's file system (platform/DiskBudget.h).
        bool lackedDiskRoom = false;
        bool Delivered() const { return TransferDelivered(result, status); }
    };

    // `stop` (may be null) is asked during every transfer; non-zero aborts it with
    // CURLE_ABORTED_BY_CALLBACK (42).
    explicit MultiFetcher(int maxTransfers, IXFerinfo* stop = nullptr);
    // Transfers still under way are cut short and their files removed.
    ~MultiFetcher();
    MultiFetcher(const MultiFetcher&) = delete;
    MultiFetcher& operator=(const MultiFetcher&) = delete;

    bool HasFreeSlot() const;
    // Started and not yet handed back by Run.
    int Active() const;

    // Starts streaming `url` into `file`; false (nothing started) when no slot is free. A
    // transfer that cannot start (the file cannot be opened) still takes its slot and is
    // handed back by the next Run as failed.
    bool Start(std::uint64_t tag, const std::string& url, const std::filesystem::path& file,
               std::uint64_t maxBytes);

    // Moves the transfers on and appends those that ended to `finished`. When none ended
    // at once, waits up to `waitMs` (0: not at all) for the network and moves them on once
    // more, so a caller looping on Run sleeps while nothing arrives and can still look at
    // its own state that often.
    void Run(int waitMs, std::vector<Finished>& finished);

    // The bytes the transfers under way are known to bring: the length each announced, or
    // what has arrived of one that announced none (or more than it announced).
    std::uint64_t KnownBytesUnderWay() const;

    // Connections opened so far (reused ones are not counted again).
    long ConnectionsOpened() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zentavo
