#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace zentavo::addons {

// How long one catalog run may take. Each transfer has a limit of its own, yet a run of many
// slowly trickling files could go on for ever as long as each of them stays within its own. A
// run may take as long as the bytes it moves would take on a slow line (the 64 KB/s each
// transfer's limit assumes), and never less than kShortestRun.
//
// The bytes are those the run knows: the files that have arrived, plus, for the transfers
// under way, the size they announced (or what has arrived of one that announced none). So
// the time allowed grows while a large package comes in and stays near kShortestRun while
// files trickle.
//
// $ZENTAVO_ADDON_RUN_TIME_LIMIT (whole seconds) caps the time allowed whatever the bytes;
// it can only shorten it.
class RunTimeLimit {
public:
    using Clock = std::chrono::steady_clock;

    // Ten minutes: long enough for the server list, Config.ini and a full package (up to
    // 38 MB, more than a whole add-on set usually weighs) on a slow line, and for each of
    // the run's first documents to use the two minutes a single transfer is given at least.
    static constexpr std::chrono::seconds kShortestRun{600};
    static constexpr std::uint64_t kSlowLineBytesPerSecond = 64 * 1024;

    // From the start of the run (now), with the cap of the environment variable.
    RunTimeLimit();
    // For tests: `cap` (0: none) instead of the environment variable's.
    RunTimeLimit(Clock::time_point start, std::chrono::seconds cap);

    // A transfer has ended with `bytes` received.
    void AddArrived(std::uint64_t bytes);
    // The known bytes of the transfers under way now (replaces the previous value).
    void SetUnderWay(std::uint64_t bytes);

    // The time the run may take with the bytes known now.
    std::chrono::milliseconds Allowed() const;
    // Whether the run is past its time; once true, stays true.
    bool Exceeded(Clock::time_point now = Clock::now());
    bool WasExceeded() const { return m_exceeded.load(); }

    // The progress text a run that ran out of its time ends with.
    std::string ExceededText() const;

private:
    Clock::time_point m_start;
    std::chrono::seconds m_cap;
    std::atomic<std::uint64_t> m_arrived{0};
    std::atomic<std::uint64_t> m_underWay{0};
    std::atomic<bool> m_exceeded{false};
    std::atomic<long long> m_allowedWhenExceeded{0}; // ms
};

} // namespace zentavo::addons
