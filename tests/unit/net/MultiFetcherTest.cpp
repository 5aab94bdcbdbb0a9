#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "TempDir.h"
#include "net/HttpClient.h"
#include "net/MultiFetcher.h"
#include "platform/DiskBudget.h"

using namespace zentavo;
using zentavo::test::LoopbackServer;
namespace fs = std::filesystem;

namespace {

constexpr int kChunk = 1000;
constexpr int kChunks = 10;

std::string Body(const std::string& name) {
    std::string body;
    for (int i = 0; i < kChunks; ++i)
        body += name + std::string(kChunk - name.size(), static_cast<char>('a' + i));
    return body;
}

class StopWhenAsked final : public IXFerinfo {
public:
    std::atomic<bool> stop{false};
    int OnXferInfo(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
        return stop ? 1 : 0;
    }
};

class MultiFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& http = server.Http();
        http.set_keep_alive_max_count(1000);
        // A body sent in pieces with a pause between them, so transfers overlap; the
        // answer names the client's port, so connections can be counted.
        http.Get(R"(/slow/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            {
                std::lock_guard lock(m_mutex);
                m_ports.insert(req.remote_port);
                m_mostAtOnce = std::max(m_mostAtOnce, ++m_atOnce);
            }
            const std::string body = Body(name);
            res.set_chunked_content_provider(
                "application/octet-stream", [this, body](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size() || server.Stopping()) {
                        {
                            std::lock_guard lock(m_mutex);
                            --m_atOnce;
                        }
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return sink.write(body.data() + offset, kChunk);
                });
        });
        http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>no such page</html>", "text/html");
        });
        server.AddSlowAnswers();
        server.Start();
    }

    void TearDown() override {
        HttpClient::SetStallSeconds(60);
        HttpClient::SetTimeLimits(120, 64 * 1024);
    }

    // Runs `fetcher` until every started transfer is handed back; by tag.
    static std::map<std::uint64_t, MultiFetcher::Finished> RunAll(MultiFetcher& fetcher) {
        std::map<std::uint64_t, MultiFetcher::Finished> all;
        std::vector<MultiFetcher::Finished> finished;
        while (fetcher.Active() > 0) {
            finished.clear();
            fetcher.Run(50, finished);
            for (const auto& f : finished)
                all.emplace(f.tag, f);
        }
        return all;
    }

    LoopbackServer server;
    std::mutex m_mutex;
    std::set<int> m_ports;
    int m_atOnce = 0;
    int m_mostAtOnce = 0;
};

} // namespace

// Twenty files through three transfers at a time: each arrives whole in its own file, the
// transfers overlap, and all of them share three connections, which the fetcher counts.
TEST_F(MultiFetcherTest, FilesArriveWholeSeveralAtOnceOverReusedConnections) {
    test::TempDir dir;
    MultiFetcher fetcher(3);
    std::map<std::uint64_t, MultiFetcher::Finished> all;
    std::vector<MultiFetcher::Finished> finished;
    std::uint64_t next = 0;
    constexpr std::uint64_t kFiles = 20;
    std::uint64_t mostUnderWay = 0;
    while (all.size() < kFiles) {
        while (next < kFiles && fetcher.HasFreeSlot()) {
            const std::string name = "f" + std::to_string(next);
            ASSERT_TRUE(fetcher.Start(next, server.Url("/slow/" + name), dir / name, 1 << 20));
            ++next;
        }
        if (fetcher.Active() == 3) {
            EXPECT_FALSE(fetcher.Start(99, server.Url("/slow/x"), dir / "x", 1 << 20))
                << "no more than three at once";
        }
        finished.clear();
        fetcher.Run(50, finished);
        for (const auto& f : finished)
            all.emplace(f.tag, f);
        // Chunked bodies announce no length: what has arrived of those under way counts.
        const std::uint64_t underWay = fetcher.KnownBytesUnderWay();
        EXPECT_LE(underWay, static_cast<std::uint64_t>(fetcher.Active()) * kChunk * kChunks);
        mostUnderWay = std::max(mostUnderWay, underWay);
    }
    EXPECT_GT(mostUnderWay, 0u);
    EXPECT_EQ(fetcher.KnownBytesUnderWay(), 0u);
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        EXPECT_EQ(all[i].result, 0) << name;
        EXPECT_EQ(all[i].status, 200) << name;
        EXPECT_EQ(all[i].bytes, Body(name).size()) << name;
        EXPECT_EQ(test::ReadAll(dir / name), Body(name)) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_GE(m_mostAtOnce, 2);
    EXPECT_LE(m_mostAtOnce, 3);
    EXPECT_LE(m_ports.size(), 3u);
    EXPECT_EQ(fetcher.ConnectionsOpened(), static_cast<long>(m_ports.size()));
}

// The rules of a single download hold for each transfer of a batch, and one transfer's end
// does not disturb the others.
TEST_F(MultiFetcherTest, EachTransferKeepsTheRulesOfASingleDownload) {
    test::TempDir dir;
    test::WriteAll(dir / "victim", "untouched");
    fs::create_symlink(dir / "victim", dir / "link");
    const std::uint64_t all = Body("ok").size();
    struct Case {
        const char* what;
        std::string path;
        const char* file;
        std::uint64_t bound;
        int result;
        long status;
        std::string body; // empty: no file afterwards
    };
    const Case cases[] = {
        {"whole", "/slow/ok", "ok", all, 0, 200, Body("ok")},
        {"a link is not written through", "/slow/ok", "link", all, 23, 0, ""},
        {"one byte over the bound", "/slow/ok", "over", all - 1, 63, 200, ""},
        {"an error page for the caller to judge", "/missing", "page", 1000, 0, 404,
         "<html>no such page</html>"},
        {"a folder that is not there", "/slow/ok", "none/file", all, 23, 0, ""},
    };
    MultiFetcher fetcher(static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        test::WriteAll(dir / "over", "an older file of the same name");
        ASSERT_TRUE(
            fetcher.Start(i, server.Url(cases[i].path), dir / cases[i].file, cases[i].bound));
    }
    auto done = RunAll(fetcher);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(done[i].result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(done[i].status, c.status);
        }
        if (std::string(c.file) == "link") {
            EXPECT_TRUE(fs::is_symlink(dir / c.file));
        } else if (c.body.empty()) {
            EXPECT_FALSE(fs::exists(dir / c.file));
        } else {
            EXPECT_EQ(test::ReadAll(dir / c.file), c.body);
        }
    }
    EXPECT_EQ(test::ReadAll(dir / "victim"), "untouched");
}

// Every file keeps its file system's reserve free, as a single download does: with a reserve
// as large as the disk each transfer is cut off, tells why and leaves no file; the same slots
// then fetch whole files once the reserve is gone.
TEST_F(MultiFetcherTest, TransfersThatWouldCrossTheDiskReserveFailAndSayWhy) {
    test::TempDir dir;
    const std::optional<platform::DiskSpace> space = platform::SpaceOf(dir.Path());
    ASSERT_TRUE(space);
    MultiFetcher fetcher(2);
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "no reserve" : "a reserve as large as the disk");
        test::ScopedEnv env;
        env.Set(platform::kDiskReserveVariable, room ? "0" : std::to_string(space->totalBytes));
        for (std::uint64_t i = 0; i < 2; ++i) {
            const std::string name = "f" + std::to_string(i);
            ASSERT_TRUE(fetcher.Start(i, server.Url("/slow/" + name), dir / name, 1 << 20));
        }
        auto done = RunAll(fetcher);
        for (std::uint64_t i = 0; i < 2; ++i) {
            const std::string name = "f" + std::to_string(i);
            EXPECT_EQ(done[i].result, room ? 0 : 23);
            EXPECT_EQ(done[i].lackedDiskRoom, !room);
            if (room)
                EXPECT_EQ(test::ReadAll(dir / name), Body(name));
            else
                EXPECT_FALSE(fs::exists(dir / name));
        }
    }
}

// A stop asked for from another thread ends the transfers under way, a stalled one as well,
// and leaves no partial files; so does the fetcher going away with transfers under way.
TEST_F(MultiFetcherTest, AStopOrTheEndOfTheFetcherCutsTransfersShortAndRemovesTheirFiles) {
    test::TempDir dir;
    StopWhenAsked stop;
    {
        MultiFetcher fetcher(2, &stop);
        ASSERT_TRUE(fetcher.Start(1, server.Url("/stall"), dir / "stalled", 1 << 20));
        ASSERT_TRUE(fetcher.Start(2, server.Url("/slow/a"), dir / "slow", 1 << 20));
        std::thread asker([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stop.stop = true;
        });
        const auto start = std::chrono::steady_clock::now();
        auto done = RunAll(fetcher);
        asker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(done[1].result, 42);
        EXPECT_EQ(done[2].result, 42);
        EXPECT_FALSE(fs::exists(dir / "stalled"));
        EXPECT_FALSE(fs::exists(dir / "slow"));
    }
    {
        MultiFetcher fetcher(2);
        ASSERT_TRUE(fetcher.Start(1, server.Url("/stall"), dir / "stalled", 1 << 20));
        std::vector<MultiFetcher::Finished> finished;
        fetcher.Run(100, finished);
        EXPECT_TRUE(finished.empty());
        EXPECT_TRUE(fs::exists(dir / "stalled"));
    }
    EXPECT_FALSE(fs::exists(dir / "stalled"));
}

TEST_F(MultiFetcherTest, AStalledTransferFailsWithTimeout) {
    HttpClient::SetStallSeconds(1);
    test::TempDir dir;
    MultiFetcher fetcher(1);
    ASSERT_TRUE(fetcher.Start(7, server.Url("/stall"), dir / "stalled", 1 << 20));
    auto done = RunAll(fetcher);
    EXPECT_EQ(done[7].result, 28);
    EXPECT_FALSE(fs::exists(dir / "stalled"));
}

// A file trickling at 4 B/s fails below the low-speed floor and past the overall limit, as a
// single transfer does (both limits shortened here).
TEST_F(MultiFetcherTest, ATrickleFailsWithTimeout) {
    test::TempDir dir;
    for (const auto& [stall, shortest] : {std::pair{1L, 120L}, std::pair{60L, 2L}}) {
        HttpClient::SetStallSeconds(stall);
        HttpClient::SetTimeLimits(shortest, std::uint64_t{1} << 40);
        MultiFetcher fetcher(1);
        ASSERT_TRUE(fetcher.Start(3, server.Url("/trickle"), dir / "trickled", 1 << 20));
        auto done = RunAll(fetcher);
        EXPECT_EQ(done[3].result, 28) << stall;
        EXPECT_FALSE(fs::exists(dir / "trickled"));
    }
}
