// A mirror whose Config.ini carries one very long line, near the most a run reads: the run
// holds the file's text and its parse once, so its peak memory stays a small multiple of the
// file's size.
#include <gtest/gtest.h>

#include <iostream>

#include "AddonsSession.h"
#include "PeakMemory.h"
#include "addons/AddonConfig.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// One deletion-list line this long makes Config.ini about as large, below its bound.
constexpr std::size_t kLineBytes = 12u << 20;
static_assert(kLineBytes < addons::kMostConfigIniBytes);
// How much the peak resident memory of the process may grow in one run, in multiples of the
// file. While the deletion list is carried out the run holds the parse, the list's copy of the
// line, its path parts and the path made of them (four times the line) besides what the
// allocator keeps of the download and decoding before (about two more); the decoded text kept
// alongside the parse would add a seventh.
constexpr long kMostGrowthPerFile = 7;

class LongConfigLine : public AddonsSession {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin([](const fs::path& data) {
            const fs::path folder = data / "addons" / "formal" / "Small";
            WriteAll(folder / "info.ini", "[Small]\r\nname=Small\r\nZivu_version=1.0\r\n");
            WriteAll(folder / "main.lua", "-- Small");
            WriteAll(data / "addons" / "exp" / "E" / "info.ini", "[E]\r\nZivu_version=1\r\n");
            WriteAll(data / "addons" / "formal" / "DeleteFile.txt",
                     "Gone\n" + std::string(kLineBytes, 'x') + "\n");
        });
    }
};

TEST_F(LongConfigLine, ARunParsesItOnceWithBoundedMemory) {
    WriteAll(Addons() / "Gone" / "old.lua", "x");
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        {{"addons", "list"}, "Small\tSmall\t1\tnot-installed\n"},
        {{"addons", "update"}, "Small\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ResetPeakMemory();
        const long before = PeakMemoryKb();
        const auto result = RunCommand(c.args);
        const long growth = PeakMemoryKb() - before;
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        if (kPeakMemoryMeaningful)
            EXPECT_LT(growth, kMostGrowthPerFile * static_cast<long>(kLineBytes >> 10));
        std::cout << c.args[1] << ": peak memory grew by " << growth << " KB for a Config.ini of "
                  << (kLineBytes >> 10) << " KB\n";
    }
    // The long line was read as the deletion list's entry it is; the short one deleted its folder.
    EXPECT_FALSE(fs::exists(Addons() / "Gone"));
    EXPECT_EQ(ReadAll(Addons() / "Small" / "main.lua"), "-- Small");
}

} // namespace
} // namespace zentavo::test
