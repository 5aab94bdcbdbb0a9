#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "TempDir.h"
#include "platform/DiskBudget.h"

namespace zentavo::platform {
namespace {

constexpr std::uint64_t kMB = 1ull << 20;
constexpr std::uint64_t kGB = 1ull << 30;
constexpr std::uint64_t kMost = UINT64_MAX;

// The reserve is the larger of 512 MB and 5 % of the file system; an override replaces it
// whatever the size.
TEST(DiskBudget, ReserveIsTheLargerOf512MbAndFivePercent) {
    struct Case {
        std::uint64_t total;
        std::optional<std::uint64_t> override;
        std::uint64_t reserve;
    };
    const Case cases[] = {
        {0, std::nullopt, 512 * kMB},
        {1 * kGB, std::nullopt, 512 * kMB},            // a small disk: more than its 5 %
        {10 * kGB, std::nullopt, 512 * kMB},           // 5 % is 512 MB exactly
        {10 * kGB + 100, std::nullopt, 512 * kMB + 5}, // just above: 5 % wins
        {100 * kGB, std::nullopt, 5 * kGB},
        {2000 * kGB, std::nullopt, 100 * kGB},
        {kMost, std::nullopt, kMost / 100 * 5 + kMost % 100 * 5 / 100}, // no overflow
        {100 * kGB, 0, 0},
        {1 * kGB, 16 * kMB, 16 * kMB},
        {1 * kGB, 4 * kGB, 4 * kGB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReserveFor(c.total, c.override), c.reserve) << c.total;
}

// A write fits when what is left after it is still at least the reserve; nothing fits once
// the free space is below the reserve already, not even nothing.
TEST(DiskBudget, AWriteFitsWhenTheReserveStaysFree) {
    struct Case {
        std::uint64_t available;
        std::uint64_t reserve;
        std::uint64_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {1000 * kMB, 512 * kMB, 488 * kMB, true}, // exactly down to the reserve
        {1000 * kMB, 512 * kMB, 488 * kMB + 1, false},
        {1000 * kMB, 512 * kMB, 0, true},
        {512 * kMB, 512 * kMB, 0, true},
        {512 * kMB, 512 * kMB, 1, false},
        {511 * kMB, 512 * kMB, 0, false}, // already inside the reserve
        {0, 0, 0, true},
        {0, 0, 1, false},
        {kMost, 512 * kMB, kMost - 512 * kMB, true}, // no overflow at the top
        {kMost, 512 * kMB, kMost, false},
        {100, 0, kMost, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitsAboveReserve({kMost, c.available}, c.reserve, c.bytes), c.fits)
            << c.available << " free, reserve " << c.reserve << ", " << c.bytes << " more";
    }
}

// Only a plain decimal number replaces the reserve; anything else keeps the rule.
TEST(DiskBudget, TheOverrideIsAPlainNumberOfBytes) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint64_t> reserve;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"0", 0},
        {"16777216", 16 * kMB},
        {"18446744073709551615", kMost},
        {"18446744073709551616", std::nullopt}, // too large
        {"-1", std::nullopt},
        {"16M", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
    };
    for (const Case& c : cases) {
        test::ScopedEnv env;
        env.Set(kDiskReserveVariable, c.value);
        EXPECT_EQ(ReserveOverride(), c.reserve) << c.value.value_or("(unset)");
    }
}

TEST(DiskBudget, SizesAreSaidInWholeUnits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},        {1, "1 byte"},        {1023, "1023 bytes"},
        {1024, "1 KB"},        {kMB - 1, "1023 KB"}, {kMB, "1 MB"},
        {512 * kMB, "512 MB"}, {5 * kGB, "5120 MB"}, {16 * kMB + 5, "16 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(SizeText(bytes), text) << bytes;
}

// Against a real file system: its own free space with the reserve set around it, a folder
// still to be made measured at its nearest existing parent, and the message naming both
// the reserve and the folder.
TEST(DiskBudget, RoomIsMeasuredOnTheFolderItsFileSystemAndItsReserve) {
    test::TempDir dir;
    const std::filesystem::path later = dir / "not" / "made" / "yet";
    const std::optional<DiskSpace> space = SpaceOf(later);
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalBytes, 0u);
    EXPECT_LE(space->availableBytes, space->totalBytes);

    test::ScopedEnv env;
    env.Set(kDiskReserveVariable, "0");
    EXPECT_TRUE(HasRoomFor(later, 0));
    EXPECT_FALSE(HasRoomFor(later, space->totalBytes + 1));
    env.Set(kDiskReserveVariable, std::to_string(space->totalBytes + 1));
    EXPECT_FALSE(HasRoomFor(later, 0)) << "a reserve larger than the disk leaves no room";
    EXPECT_EQ(NoRoomText(later), "not enough free disk space: Zentavo keeps " +
                                     SizeText(space->totalBytes + 1) +
                                     " free on the file system of " + later.string());
    env.Set(kDiskReserveVariable, "16777216");
    EXPECT_EQ(ReserveOf(later), 16 * kMB);
    EXPECT_EQ(NoRoomText(dir.Path()),
              "not enough free disk space: Zentavo keeps 16 MB free on the file system of " +
                  dir.Path().string());
}

// Moving within one file system is a rename and needs no room; the trees are measured only
// when they would be copied.
TEST(DiskBudget, AMoveWithinOneFileSystemNeedsNoRoom) {
    test::TempDir dir;
    test::WriteAll(dir / "staged" / "Addon" / "main.lua", std::string(4096, 'x'));
    test::ScopedEnv env;
    env.Set(kDiskReserveVariable, std::to_string(kMost));
    EXPECT_TRUE(HasRoomToMove({dir / "staged" / "Addon"}, dir / "Interface"));
    EXPECT_TRUE(HasRoomToMove({}, dir / "Interface"));
    // /dev/shm is a file system of its own where there is one: a copy there is measured.
    struct stat here {};
    struct stat there {};
    if (::stat(dir.Path().c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
        here.st_dev != there.st_dev) {
        EXPECT_FALSE(HasRoomToMove({dir / "staged" / "Addon"}, "/dev/shm"));
        env.Set(kDiskReserveVariable, "0");
        EXPECT_TRUE(HasRoomToMove({dir / "staged" / "Addon"}, "/dev/shm"));
    }
}

} // namespace
} // namespace zentavo::platform
