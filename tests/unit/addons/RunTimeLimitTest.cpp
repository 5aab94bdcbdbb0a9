/*
 * Checks the time budget a run gets. RunTimeLimit starts at a clock point with an optional cap. It
 * grows the allowance from bytes that have arrived plus bytes a transfer under way has announced,
 * and it reports once the elapsed time passes that allowance. The allowance never falls below ten
 * minutes, and a cap or the environment value can only shorten it. Once Exceeded has returned
 * true, it keeps returning true.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "addons/RunTimeLimit.h"

namespace zentavo::addons {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = RunTimeLimit::Clock;

// Sizes are binary, so they convert to seconds at 64 KiB/s: 64 MiB is 1024 s and 3 MiB is only 48
// s.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Worked cases: 128 MiB gives 2048 s, so 2040 s is within it. 64 + 64 MiB also gives 2048 s, so
// 2060 s is past it. A 3 s cap beats the 16384 s that 1 GiB earns. A cap of 0 means no cap. A 5000
// s cap leaves the 600 s floor as it is. UINT64_MAX twice must not wrap to a small allowance, so a
// whole year is still within it.
TEST(RunTimeLimit, TheRunMayTakeWhatItsBytesTakeOnASlowLineAndNeverLessThanTenMinutes) {
    struct Case {
        const char* what;
        std::uint64_t arrived;
        std::uint64_t underWay;
        seconds cap;
        seconds elapsed;
        bool exceeded;
    };
    const Case cases[] = {
        {"no bytes, just within the shortest run", 0, 0, seconds(0), seconds(599), false},
        {"no bytes, past the shortest run", 0, 0, seconds(0), seconds(601), true},
        {"a few small files do not lengthen it", 3 * kMiB, 0, seconds(0), seconds(601), true},
        // 64 MiB at 64 KB/s: 1024 seconds.
        {"64 MiB arrived, within their time", 64 * kMiB, 0, seconds(0), seconds(1020), false},
        {"64 MiB arrived, past their time", 64 * kMiB, 0, seconds(0), seconds(1030), true},
        {"a package announcing 128 MiB", 0, 128 * kMiB, seconds(0), seconds(2040), false},
        {"arrived and under way add up", 64 * kMiB, 64 * kMiB, seconds(0), seconds(2040), false},
        {"arrived and under way add up, past", 64 * kMiB, 64 * kMiB, seconds(0), seconds(2060),
         true},
        {"the cap shortens a long run", 1024 * kMiB, 0, seconds(3), seconds(4), true},
        {"within the cap", 1024 * kMiB, 0, seconds(3), seconds(2), false},
        {"a cap beyond the time allowed does not lengthen it", 0, 0, seconds(5000), seconds(700),
         true},
        {"absurd sizes do not overflow", UINT64_MAX, UINT64_MAX, seconds(0), seconds(86400 * 365),
         false},
    };
    // One start point serves every case, so each elapsed time is exact relative to the limit's own
    // start.
    const Clock::time_point start = Clock::now();
    for (const Case& c : cases) {
        // A fresh limit per case keeps an exceeded state from one case out of the next.
        RunTimeLimit limit(start, c.cap);
        limit.AddArrived(c.arrived);
        limit.SetUnderWay(c.underWay);
        EXPECT_EQ(limit.Exceeded(start + c.elapsed), c.exceeded) << c.what;
        EXPECT_EQ(limit.WasExceeded(), c.exceeded) << c.what;
    }
}

TEST(RunTimeLimit, OnceExceededItStaysSoAndSaysHowLongTheRunHad) {
    const Clock::time_point start = Clock::now();
    RunTimeLimit limit(start, seconds(0));
    EXPECT_EQ(limit.Allowed(), milliseconds(seconds(600)));
    // 48 MiB at 64 KiB/s is 768 s, which is above the 600 s floor and so becomes the allowance.
    limit.SetUnderWay(48 * kMiB); // 768 seconds
    EXPECT_EQ(limit.Allowed(), milliseconds(seconds(768)));
    EXPECT_FALSE(limit.Exceeded(start + seconds(700)));
    // The transfer under way failed and its bytes are no longer known.
    limit.SetUnderWay(0);
    ASSERT_TRUE(limit.Exceeded(start + seconds(700)));
    // The message quotes the allowance that was in force when the limit was exceeded, 600 s, not
    // the larger one from before.
    EXPECT_EQ(limit.ExceededText(),
              "插件更新超时：本次更新超过了允许的 600 秒，已停止；未装完的插件保持原样");
    // Bytes that arrive afterwards do not bring a stopped run back.
    limit.AddArrived(1024 * kMiB);
    EXPECT_TRUE(limit.Exceeded(start + seconds(701)));
    EXPECT_TRUE(limit.WasExceeded());
}

// The variable is read as whole seconds at construction. Only a positive integer below 600
// shortens the allowance. Zero, a negative number, a unit suffix, an empty value, a larger number
// or an unset variable all leave 600 s.
TEST(RunTimeLimit, TheEnvironmentCanOnlyShortenIt) {
    struct Case {
        const char* value;
        milliseconds allowed;
    };
    const Case cases[] = {
        {"3", milliseconds(3000)},        {"599", milliseconds(599000)},
        {"100000", milliseconds(600000)}, {"0", milliseconds(600000)},
        {"-5", milliseconds(600000)},     {"3s", milliseconds(600000)},
        {"", milliseconds(600000)},
    };
    for (const Case& c : cases) {
        test::ScopedEnv env;
        env.Set("ZENTAVO_ADDON_RUN_TIME_LIMIT", std::string(c.value));
        EXPECT_EQ(RunTimeLimit().Allowed(), c.allowed) << c.value;
    }
    test::ScopedEnv env;
    env.Set("ZENTAVO_ADDON_RUN_TIME_LIMIT", std::nullopt);
    EXPECT_EQ(RunTimeLimit().Allowed(), milliseconds(600000));
}

} // namespace
} // namespace zentavo::addons
