/*
 * Tests that CrtSrand and CrtRand reproduce the C runtime's rand() sequence for known seeds, and
 * that each thread keeps its own generator state.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/CrtRand.h"

using namespace zentavo::platform;

namespace {

// Calls CrtRand count times on the calling thread, so only that thread's state advances.
std::vector<int> Draw(int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(CrtRand());
    return out;
}

} // namespace

// The first outputs of the Microsoft C runtime's rand() after srand(1) and srand(0).
TEST(CrtRand, MatchesTheCRuntimeSequence) {
    struct Case {
        std::uint32_t seed;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {1, {41, 18467, 6334, 26500, 19169}},
        {0, {38, 7719, 21238, 2437, 8855}},
    };
    for (const Case& c : cases) {
        CrtSrand(c.seed);
        EXPECT_EQ(Draw(5), c.expected) << "seed " << c.seed;
    }
}

TEST(CrtRand, EachThreadHasItsOwnStateStartingAtSeedOne) {
    CrtSrand(12345);
    CrtRand();
    std::vector<int> other;
    // The main thread's seed and draw must not reach the new thread, which yields the seed-1
    // sequence.
    std::thread([&] { other = Draw(3); }).join();
    EXPECT_EQ(other, (std::vector<int>{41, 18467, 6334}));
}
