// Restores of large archives by zentavo-cli against the stand-in: the archive streams into its
// staging file and is unpacked from there, so the peak memory of the process grows far less
// than the archive's size.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>

#include "CliSession.h"
#include "FakeCloud.h"
#include "PeakMemory.h"
#include "net/HttpClient.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPayloadBytes = 64u << 20;
constexpr std::size_t kChunkBytes = 1u << 20;
// How much the peak resident memory of the process may grow during one restore: the transfer
// and unpack buffers take about a megabyte; an archive held in memory even once goes past it.
constexpr long kMostGrowthKb = 16 * 1024;

// The payload, one chunk at a time, the same on every call: neither the test nor the check
// holds all of it.
void ForEachChunk(const std::function<void(const std::string&)>& use) {
    std::mt19937_64 random(20261214);
    std::string chunk(kChunkBytes, '\0');
    for (std::size_t done = 0; done < kPayloadBytes; done += kChunkBytes) {
        for (std::size_t i = 0; i < kChunkBytes; i += 8) {
            const std::uint64_t value = random();
            std::memcpy(&chunk[i], &value, 8);
        }
        use(chunk);
    }
}

// One entry holding the payload, stored, not deflated: the archive is as large as what it
// holds, and quick to make.
void MakeStoredZip(const fs::path& archive, const std::string& entry) {
    zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    zip_fileinfo info{};
    info.tmz_date = {0, 0, 12, 14, 11, 2026};
    ASSERT_EQ(
        zipOpenNewFileInZip64(zf, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1),
        ZIP_OK);
    ForEachChunk([&](const std::string& chunk) {
        zipWriteInFileInZip(zf, chunk.data(), static_cast<unsigned>(chunk.size()));
    });
    zipCloseFileInZip(zf);
    zipClose(zf, nullptr);
}

bool HoldsThePayload(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string read(kChunkBytes, '\0');
    bool same = fs::file_size(file) == kPayloadBytes;
    ForEachChunk([&](const std::string& chunk) {
        in.read(read.data(), static_cast<std::streamsize>(read.size()));
        same = same && in && read == chunk;
    });
    return same;
}

class LargeDownload : public CloudGameTest {
protected:
    void TearDown() override {
        fs::remove_all(UserData() / "A");
        fs::remove_all(Addons() / "Big");
    }
};

} // namespace

TEST_F(LargeDownload, RestoresStreamThroughTheStagingFileWithBoundedMemory) {
    WriteAll(Cloud() / "Interface.xml", ReadAll(fs::path(SAVES_FIXTURES) / "InterfaceEmpty.xml"));
    struct Case {
        std::vector<std::string> args;
        const char* archive;
        const char* entry;
        fs::path placed;
    };
    const Case cases[] = {
        {{"backup", "restore", "Z1_S_R.zip"},
         "Z1_S_R.zip",
         "A/Z1/S_R.dat",
         UserData() / "A/Z1/S_R.dat"},
        {{"saves", "restore"}, "Interface.zip", "Big/data.bin", Addons() / "Big/data.bin"},
    };
    for (const auto& c : cases) {
        MakeStoredZip(Cloud() / c.archive, c.entry);
        ASSERT_GT(fs::file_size(Cloud() / c.archive), kPayloadBytes);
        ResetPeakMemory();
        const long before = PeakMemoryKb();
        const auto result = RunCommand(c.args);
        const long growth = PeakMemoryKb() - before;
        EXPECT_EQ(result.code, 0) << c.archive << ": " << result.err;
        if (kPeakMemoryMeaningful)
            EXPECT_LT(growth, kMostGrowthKb) << c.archive;
        EXPECT_TRUE(HoldsThePayload(c.placed)) << c.archive;
        std::cout << c.archive << ": peak memory grew by " << growth << " KB for an archive of "
                  << (fs::file_size(Cloud() / c.archive) >> 10) << " KB\n";
    }
}

// A hostile service announcing a body far beyond any backup or add-on save, or sending one that
// never ends: the restore fails as any failed download does, with nothing placed and no staging
// file left behind.
TEST_F(LargeDownload, EndlessOrHugeDownloadsFailAndLeaveEverythingAsItWas) {
    WriteAll(Cloud() / "Interface.xml", ReadAll(fs::path(SAVES_FIXTURES) / "InterfaceEmpty.xml"));
    MakeZip(Cloud() / "Z1_S_R.zip", {{"A/Z1/S_R.dat", "new settings"}});
    MakeZip(Cloud() / "Interface.zip", {{"Big/main.lua", "new add-on"}});
    WriteAll(UserData() / "A/Z1/S_R.dat", "old settings");
    struct Case {
        std::vector<std::string> args;
        const char* mode;
        const char* text; // what the failure says
    };
    const Case cases[] = {
        {{"backup", "restore", "Z1_S_R.zip"}, "huge", "下载配置文件失败！"},
        {{"backup", "restore", "Z1_S_R.zip"}, "endless", "下载配置文件失败！"},
        {{"saves", "restore"}, "huge", "the download failed"},
    };
    const auto staging = [] {
        const auto version = RunCommand({"version"});
        const auto at = version.out.find("staging folder: ");
        const auto end = version.out.find('\n', at);
        return fs::path(version.out.substr(at + 16, end - at - 16));
    }();
    for (const auto& c : cases) {
        ASSERT_TRUE(s_standin->SetFault("/1/fileops/download_file", c.mode, 0, "content"));
        const auto game = TreeOf(Game());
        const auto result = RunCommand(c.args);
        ASSERT_TRUE(s_standin->ClearFaults());
        EXPECT_EQ(result.code, 1) << c.mode;
        EXPECT_NE(result.err.find(c.text), std::string::npos) << c.mode << ": " << result.err;
        EXPECT_EQ(TreeOf(Game()), game) << c.mode;
        EXPECT_FALSE(fs::exists(staging / "Z1_S_R.zip")) << c.mode;
        EXPECT_FALSE(fs::exists(staging / "Interface_.zip")) << c.mode;
    }
}

// The cloud documents read into memory (the folder listing, the saved add-on list) stop at
// their bounds: the command fails as when the service cannot be reached.
TEST_F(LargeDownload, EndlessOrHugeCloudDocumentsFail) {
    WriteAll(Cloud() / "Interface.xml", ReadAll(fs::path(SAVES_FIXTURES) / "InterfaceEmpty.xml"));
    WriteAll(Cloud() / "Z1_S_R.zip", "bytes");
    struct Case {
        std::vector<std::string> args;
        const char* host;
        const char* path;
        const char* mode;
    };
    const Case cases[] = {
        {{"backup", "list"}, "api", "/1/metadata", "endless"},
        {{"backup", "list"}, "api", "/1/metadata", "huge"},
        {{"saves", "list"}, "api", "/1/metadata", "huge"},
        {{"saves", "list"}, "content", "/1/fileops/download_file", "endless"},
        {{"saves", "list"}, "content", "/1/fileops/download_file", "huge"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s_standin->SetFault(c.path, c.mode, 0, c.host));
        const auto result = RunCommand(c.args);
        ASSERT_TRUE(s_standin->ClearFaults());
        EXPECT_EQ(result.code, 1) << c.path << " " << c.mode << ": " << result.out << result.err;
        EXPECT_TRUE(result.out.empty()) << c.path << " " << c.mode << ": " << result.out;
    }
    EXPECT_EQ(RunCommand({"backup", "list"}).code, 0);
}

// A backup trickling at 4 B/s fails below the low-speed floor (its window shortened here) as
// any failed download does, with nothing placed.
TEST_F(LargeDownload, ATricklingDownloadFailsAndLeavesEverythingAsItWas) {
    MakeZip(Cloud() / "Z1_S_R.zip", {{"A/Z1/S_R.dat", "new settings"}});
    WriteAll(UserData() / "A/Z1/S_R.dat", "old settings");
    const auto game = TreeOf(Game());
    HttpClient::SetStallSeconds(2);
    ASSERT_TRUE(s_standin->SetFault("/1/fileops/download_file", "trickle", 0, "content"));
    const auto result = RunCommand({"backup", "restore", "Z1_S_R.zip"});
    ASSERT_TRUE(s_standin->ClearFaults());
    HttpClient::SetStallSeconds(60);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("下载配置文件失败！"), std::string::npos) << result.err;
    EXPECT_EQ(TreeOf(Game()), game);
}
