// Faults on demand: what a client of the maker's servers or the cloud must survive.

#include "Standin.h"
#include "TestClient.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <thread>

namespace zentavo::test {
namespace {

class FaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_standin = new StandinServer(); }
    static void TearDownTestSuite() { delete s_standin; }
    void SetUp() override { ASSERT_TRUE(s_standin->Started()) << s_standin->Error(); }
    void TearDown() override { EXPECT_TRUE(s_standin->ClearFaults()); }

    // Each call opens a fresh client on the maker URL with no CA file; readTimeout is in seconds,
    // so the stall test can give up after 1 s while its late request waits up to 20 s.
    static httplib::Result Get(const std::string& path, int readTimeout = 10) {
        auto client = MakeClient(s_standin->MakerUrl(), {});
        client.set_read_timeout(readTimeout);
        return client.Get(path);
    }

    static StandinServer* s_standin;
};

StandinServer* FaultsTest::s_standin = nullptr;

const char* kConfig = "/mirror/formal/Config.ini";

TEST_F(FaultsTest, ErrorPageInsteadOfTheFile) {
    ASSERT_TRUE(s_standin->SetFault(kConfig, "500"));
    auto res = Get(kConfig);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("<html>"), std::string::npos);
    // The error page must not carry the real configuration, whose served form contains
    // "interface".
    EXPECT_EQ(res->body.find("interface"), std::string::npos);
}

TEST_F(FaultsTest, CountedFaultFailsOnlyTheFirstRequests) {
    // A count of 2 fails exactly the first two requests, after which the path serves normally,
    // hence 404, 404, 200.
    ASSERT_TRUE(s_standin->SetFault("/ServerList.xml", "404", 2));
    for (int expected : {404, 404, 200}) {
        auto res = Get("/ServerList.xml");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, expected);
    }
}

TEST_F(FaultsTest, FaultIsLimitedToItsHost) {
    // The fault is limited to the host "api-tls", so the request through ApiUrl must still get
    // 200.
    ASSERT_TRUE(s_standin->SetFault("/open/time", "500", 0, "api-tls"));
    auto client = MakeClient(s_standin->ApiUrl(), {});
    auto plain = client.Get("/open/time");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
}

TEST_F(FaultsTest, DroppedConnectionDeliversLessThanPromised) {
    ASSERT_TRUE(s_standin->SetFault("/mirror/formal/Interface.zip", "drop"));
    auto res = Get("/mirror/formal/Interface.zip");
    // A false Result means httplib saw a transport error rather than any status.
    EXPECT_FALSE(res) << "a body cut short must fail the transfer";
}

TEST_F(FaultsTest, StalledRequestTimesOutAndGoesOnWhenCleared) {
    ASSERT_TRUE(s_standin->SetFault(kConfig, "stall"));
    auto stalled = Get(kConfig, 1);
    EXPECT_FALSE(stalled);
    // A request stalled now is answered once the faults are cleared.
    int lateStatus = -1;
    // The late request runs in its own thread because it blocks until the faults are cleared; 0
    // marks a transport failure, and -1 that the thread never set the value.
    std::thread waiter([&] {
        auto late = Get(kConfig, 20);
        lateStatus = late ? late->status : 0;
    });
    // The pause lets the request reach the server and stall before ClearFaults; otherwise it could
    // arrive after clearing and pass without testing anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(s_standin->ClearFaults());
    waiter.join();
    EXPECT_EQ(lateStatus, 200);
}

TEST_F(FaultsTest, CorruptAndTruncatedPackagesDoNotOpen) {
    for (const char* mode : {"corrupt", "truncate"}) {
        SCOPED_TRACE(mode);
        // Clearing first lets the good copy be fetched without the previous mode's fault.
        ASSERT_TRUE(s_standin->ClearFaults());
        auto good = Get("/mirror/formal/Interface.zip");
        ASSERT_TRUE(s_standin->SetFault("/mirror/formal/Interface.zip", mode));
        auto bad = Get("/mirror/formal/Interface.zip");
        ASSERT_TRUE(good && bad);
        // Both faults keep status 200, so only the bytes show the damage.
        EXPECT_EQ(bad->status, 200);
        EXPECT_NE(bad->body, good->body);
        TempDir dir;
        WriteAll(dir / "bad.zip", bad->body);
        unzFile zip = unzOpen64((dir / "bad.zip").c_str());
        // unzOpen64 must refuse the file; the close only runs if it wrongly opened, so the handle
        // is not leaked.
        EXPECT_EQ(zip, nullptr);
        if (zip)
            unzClose(zip);
    }
}

TEST_F(FaultsTest, FixedFaultPaths) {
    auto error = Get("/_fault/500");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 500);
    auto empty = Get("/_fault/empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->body.empty());
    EXPECT_FALSE(Get("/_fault/drop"));
}

TEST_F(FaultsTest, SlowTransferStillDeliversTheWholeBody) {
    auto normal = Get(kConfig);
    ASSERT_TRUE(s_standin->SetFault(kConfig, "slow"));
    auto slow = Get(kConfig);
    ASSERT_TRUE(normal && slow);
    EXPECT_EQ(slow->body, normal->body);
}

TEST(FaultsOnTheCommandLine, StartWithFaultsAndServerListVariant) {
    StandinServer::Options options;
    // The maker-host fault on ServerList.xml fires once, so the first fetch gets 500 and the
    // second the noexp list.
    options.args = {"--fault", "maker:/ServerList.xml=500#1", "--serverlist", "noexp"};
    StandinServer standin(options);
    ASSERT_TRUE(standin.Started()) << standin.Error();
    auto client = MakeClient(standin.MakerUrl(), {});
    auto first = client.Get("/ServerList.xml");
    auto second = client.Get("/ServerList.xml");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 500);
    EXPECT_EQ(second->status, 200);
    EXPECT_NE(second->body.find("<KingSoft>"), std::string::npos);
    EXPECT_EQ(second->body.find("KingSoft_exp"), std::string::npos);
}

TEST_F(FaultsTest, RequestLogShowsWhatWasAsked) {
    // Clearing the log first ensures the entry found comes from this request; entries read as
    // host, method, path and status.
    ASSERT_TRUE(s_standin->Admin("/_admin/log/clear"));
    Get("/mirror/exp/Config.ini");
    EXPECT_NE(s_standin->RequestLog().find("maker GET /mirror/exp/Config.ini 200"),
              std::string::npos);
}

} // namespace
} // namespace zentavo::test
