// The updater zentavo carries is the one this build made, and it runs once written out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "ui/CarriedUpdater.h"

namespace zentavo::test {
namespace {

TEST(CarriedUpdater, IsTheBuiltUpdaterByteForByteAndRuns) {
    const QByteArray carried = ui::CarriedUpdater();
    const std::string built = ReadAll(ZENTAVO_UPDATER_EXE);
    // The carried copy must be non-empty; if both were empty, the size and byte checks would pass
    // on nothing.
    ASSERT_FALSE(built.empty());
    // Lengths are compared first, so a mismatch reports two sizes instead of a long byte diff.
    ASSERT_EQ(static_cast<size_t>(carried.size()), built.size());
    EXPECT_TRUE(std::string(carried.constData(), static_cast<size_t>(carried.size())) == built);

    TempDir dir;
    const auto file = dir / "Update";
    WriteAll(file, std::string(carried.constData(), static_cast<size_t>(carried.size())));
    ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
    // The path is single-quoted so the shell keeps any spaces, and 2>&1 adds stderr to the
    // captured output.
    const std::string command = "'" + file.string() + "' quiet 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    // fread returns 0 at end of stream, which ends the loop.
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // Run with only "quiet", the updater must end with status 2 and print its message.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(out.find("请从主程序启动本更新程序。"), std::string::npos) << out;
}

} // namespace
} // namespace zentavo::test
