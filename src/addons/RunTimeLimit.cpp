/*
 * Decides how long a catalog run may take from the bytes it reports, and whether it has gone past
 * that. AddArrived and SetUnderWay feed byte counts, and Exceeded compares the time elapsed since
 * the start with Allowed. All shared counters are atomics, so updates and checks may come from
 * different threads. Allowed converts bytes to time at the slow-line rate, raises the result to at
 * least kShortestRun and applies the optional cap. Exceeded latches the first overrun and keeps
 * the allowance it saw, for ExceededText.
 */
#include "addons/RunTimeLimit.h"

#include <algorithm>
#include <limits>

#include "platform/EnvNumber.h"

namespace zentavo::addons {

namespace {

constexpr const char* kCapVariable = "ZENTAVO_ADDON_RUN_TIME_LIMIT";

// Clamps at the maximum instead of wrapping around, so a huge byte count can only grow the
// allowance, never shrink it.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

} // namespace

RunTimeLimit::RunTimeLimit()
    : RunTimeLimit(Clock::now(),
                   std::chrono::seconds(platform::PositiveNumberFromEnv(kCapVariable))) {}

RunTimeLimit::RunTimeLimit(Clock::time_point start, std::chrono::seconds cap)
    : m_start(start), m_cap(cap) {}

// On failure, compare_exchange_weak reloads `now` and the loop retries, so concurrent additions
// are never lost and the sum still saturates.
void RunTimeLimit::AddArrived(std::uint64_t bytes) {
    std::uint64_t now = m_arrived.load();
    while (!m_arrived.compare_exchange_weak(now, SaturatingAdd(now, bytes))) {
    }
}

void RunTimeLimit::SetUnderWay(std::uint64_t bytes) {
    m_underWay.store(bytes);
}

std::chrono::milliseconds RunTimeLimit::Allowed() const {
    const std::uint64_t bytes = SaturatingAdd(m_arrived.load(), m_underWay.load());
    // Whole milliseconds of the bytes at the slow line's rate, at most a hundred years (no
    // clock arithmetic overflows with that).
    constexpr std::uint64_t kMostMs = 100ull * 365 * 24 * 3600 * 1000;
    // Splitting into whole seconds plus a remainder keeps bytes * 1000 from overflowing. For
    // example, 1,000,000 bytes gives 15 s (983,040 bytes) plus 16,960 * 1000 / 65,536 = 258 ms, so
    // 15,258 ms, which kShortestRun then raises to 600,000 ms.
    const std::uint64_t wholeSeconds = bytes / kSlowLineBytesPerSecond;
    const std::uint64_t byBytes = wholeSeconds > kMostMs / 1000
                                      ? kMostMs
                                      : wholeSeconds * 1000 + (bytes % kSlowLineBytesPerSecond) *
                                                                  1000 / kSlowLineBytesPerSecond;
    std::chrono::milliseconds allowed =
        std::max(std::chrono::milliseconds(static_cast<std::int64_t>(byBytes)),
                 std::chrono::milliseconds(kShortestRun));
    // A cap of 0 means none. A cap can only lower the result: with a 300 s cap and 600,000 ms
    // allowed, the result is 300,000 ms.
    if (m_cap.count() > 0)
        allowed = std::min<std::chrono::milliseconds>(allowed, m_cap);
    return allowed;
}

bool RunTimeLimit::Exceeded(Clock::time_point now) {
    if (m_exceeded.load())
        return true;
    const std::chrono::milliseconds allowed = Allowed();
    // Elapsed time equal to the allowance still counts as within it. The allowance is recomputed
    // on every call, so it follows the bytes known at that moment.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start) <= allowed)
        return false;
    // The allowance is stored before the flag is set. A reader that sees m_exceeded true then also
    // sees this value.
    m_allowedWhenExceeded.store(allowed.count());
    m_exceeded.store(true);
    return true;
}

std::string RunTimeLimit::ExceededText() const {
    // Rounded up to whole seconds, so 15,258 ms reads as 16 seconds.
    const long long seconds = (m_allowedWhenExceeded.load() + 999) / 1000;
    return "插件更新超时：本次更新超过了允许的 " + std::to_string(seconds) +
           " 秒，已停止；未装完的插件保持原样";
}

} // namespace zentavo::addons
