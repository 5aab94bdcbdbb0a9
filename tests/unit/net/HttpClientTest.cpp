/*
 * Unit tests that drive HttpClient against an in-process LoopbackServer whose routes SetUp
 * registers before starting it: echo routes that record each request, an error page, cookie and
 * redirect routes, sized and chunked bodies, and hostile bodies that never end. Each test calls
 * Get, Post, PostFile or GetToFile and checks the returned libcurl-style code, the body or file,
 * and what the server recorded through Last and Seen. Receiver stands in for the progress callback
 * and can stop a transfer by answering nonzero. The stall and time limits are class-wide, so
 * TearDown puts them back after every test. The one test outside the fixture builds its own
 * listener whose backlog is full.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "LoopbackServer.h"
#include "TempDir.h"
#include "net/HttpClient.h"
#include "platform/DiskBudget.h"

using namespace zentavo;
using zentavo::test::LoopbackServer;

namespace {

// Chunk i is kChunk copies of the letter 'a' + i % 26, so a chunk lost, repeated or out of order
// changes the body compared against AllChunks.
constexpr int kChunk = 1000;
// A bound far above every body of these tests.
constexpr std::uint64_t kAnyBody = 1 << 20;
// The full reference body is kChunks * kChunk = 20000 bytes, sent whole by /sized and chunk by
// chunk by /chunked.
constexpr int kChunks = 20;

// For example, ChunkText(27) is 1000 copies of 'b'.
std::string ChunkText(int i) {
    return std::string(kChunk, static_cast<char>('a' + i % 26));
}

std::string AllChunks() {
    std::string all;
    for (int i = 0; i < kChunks; ++i)
        all += ChunkText(i);
    return all;
}

// Records every call and answers with a function of its choice.
class Receiver final : public IXFerinfo {
public:
    // The four counters exactly as the client passed them, download and upload totals and amounts
    // so far.
    struct Call {
        std::int64_t dlTotal, dlNow, ulTotal, ulNow;
    };
    // The default answer 0 lets the transfer go on; tests install one that returns 1 to stop it.
    std::function<int(const Call&)> answer = [](const Call&) { return 0; };
    std::vector<Call> calls;

    // Each call is stored before answer runs, so calls.back() is the call whose answer stopped the
    // transfer, which the abort tests compare with the partial body.
    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                   std::int64_t ulNow) override {
        calls.push_back({dlTotal, dlNow, ulTotal, ulNow});
        return answer(calls.back());
    }
};

class HttpClientTest : public ::testing::Test {
protected:
    // Every route must be registered before server.Start at the end.
    void SetUp() override {
        auto& http = server.Http();
        // Shared by GET and POST /echo and POST /upload: it stores the request so tests can
        // inspect it through Last and Seen, and answers "ok".
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            server.Record(req);
            res.set_content("ok", "text/plain");
        };
        http.Get("/echo", record);
        http.Post("/echo", record);
        http.Post("/upload", record);
        http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>no such page</html>", "text/html");
        });
        http.Get("/setcookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=abc; Path=/");
            res.set_content("cookie set", "text/plain");
        });
        // The cookie and the redirect arrive in the same response, so the cookie reaches /echo
        // only if the client keeps it for the rest of the redirecting call.
        http.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "hop=1; Path=/");
            res.set_redirect("/echo", 302);
        });
        http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            // Sends an http request to a file URL, which the client must refuse to follow.
            res.set_redirect("file:///etc/hostname", 302);
        });
        // Redirects to itself, so only the client's redirect limit ends the call.
        http.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop", 302);
        });
        http.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(AllChunks(), "application/octet-stream");
        });
        http.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    // The provider receives the number of bytes already sent; dividing by kChunk
                    // gives the next chunk, for example offset 3000 yields chunk 3.
                    const int i = static_cast<int>(offset / kChunk);
                    // Ending the stream once the server is stopping keeps shutdown from waiting on
                    // an unfinished response.
                    if (i >= kChunks || server.Stopping()) {
                        sink.done();
                        return true;
                    }
                    // The 10 ms pause before every chunk after the first spreads the body over
                    // many progress callbacks, so a Receiver can stop it partway.
                    if (i > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    const std::string chunk = ChunkText(i);
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        http.Get("/whoami", [](const httplib::Request& req, httplib::Response& res) {
            // Answers with the client's source port, which tells the tests which connection
            // carried the request.
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        // Hostile servers: a body that never ends, with no length or with 10 GB announced.
        const auto endless = [this](httplib::DataSink& sink) {
            // One 64 KiB block is shared by every endless stream and written again on each call.
            static const std::string block(64 * 1024, 'x');
            // Returning false once the server stops, or once a write fails, ends the stream;
            // otherwise it never ends.
            return !server.Stopping() && sink.write(block.data(), block.size());
        };
        http.Get("/endless", [endless](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [endless](size_t, httplib::DataSink& sink) { return endless(sink); });
        });
        // Announces 10 GiB (10 << 30) but sends the same endless blocks, so the client has to
        // refuse on the announced length.
        http.Get("/huge", [endless](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                std::size_t{10} << 30, "text/plain",
                [endless](size_t, size_t, httplib::DataSink& sink) { return endless(sink); });
        });
        // The POST copies let Post and PostFile meet the same hostile bodies as Get.
        http.Post("/endless", [endless](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [endless](size_t, httplib::DataSink& sink) { return endless(sink); });
        });
        http.Post("/huge", [endless](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                std::size_t{10} << 30, "text/plain",
                [endless](size_t, size_t, httplib::DataSink& sink) { return endless(sink); });
        });
        // A mirror lets a client keep its connection for many requests.
        http.set_keep_alive_max_count(1000);
        server.AddSlowAnswers();
        server.Start();
    }

    // SetStallSeconds and SetTimeLimits act on the whole class, so the values a test shortened are
    // put back here before the next test.
    void TearDown() override {
        HttpClient::SetStallSeconds(60);
        HttpClient::SetTimeLimits(120, 64 * 1024);
    }

    // Declared before client, so the client is destroyed first while the server still runs.
    LoopbackServer server;
    HttpClient client;
};

} // namespace

TEST_F(HttpClientTest, ErrorPageIsASuccessfulTransfer) {
    std::string out;
    // A 404 still returns 0 and delivers the body; only LastResponseCode shows the error.
    EXPECT_EQ(client.Get(server.Url("/missing"), out, kAnyBody), 0);
    EXPECT_EQ(out, "<html>no such page</html>");
    EXPECT_EQ(client.LastResponseCode(), 404);
}

TEST_F(HttpClientTest, RequestCarriesNoUserAgent) {
    std::string out;
    ASSERT_EQ(client.Get(server.Url("/echo"), out, kAnyBody), 0);
    EXPECT_EQ(out, "ok");
    EXPECT_EQ(client.LastResponseCode(), 200);
    EXPECT_FALSE(server.Last().Has("User-Agent"));
}

TEST_F(HttpClientTest, RedirectSendsCookieOfFirstResponseWithinTheCall) {
    std::string out;
    ASSERT_EQ(client.Get(server.Url("/hop"), out, kAnyBody), 0);
    EXPECT_EQ(out, "ok");
    const auto last = server.Last();
    EXPECT_EQ(last.path, "/echo");
    // The cookie set by /hop is sent to the redirect target within the same Get.
    EXPECT_EQ(last.Header("Cookie"), "hop=1");
    // Nothing survives the call without a share.
    ASSERT_EQ(client.Get(server.Url("/echo"), out, kAnyBody), 0);
    EXPECT_FALSE(server.Last().Has("Cookie"));
}

TEST_F(HttpClientTest, RefusesOtherProtocolsAndEndlessRedirects) {
    struct Case {
        std::string url;
        int code;
    };
    // Codes are libcurl results: 1 for a refused protocol, whether asked directly or reached by
    // redirect, and 47 for too many redirects.
    const Case cases[] = {
        {"file:///etc/hostname", 1}, // CURLE_UNSUPPORTED_PROTOCOL
        {server.Url("/to-file"), 1}, // a redirect may not leave the web protocols
        {server.Url("/loop"), 47},   // CURLE_TOO_MANY_REDIRECTS
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(client.Get(c.url, out, kAnyBody), c.code) << c.url;
    }
}

TEST_F(HttpClientTest, ConnectionRefusedLeavesNoResponseCode) {
    // Binding to port 0 with a zeroed address gives an ephemeral loopback port, which getsockname
    // reads back before the socket is closed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd); // bound but never listening: connections are refused
    std::string out;
    // The successful call first sets a response code of 200, so the 0 checked afterwards proves
    // that the refused call (code 7) cleared it.
    ASSERT_EQ(client.Get(server.Url("/echo"), out, kAnyBody), 0);
    EXPECT_EQ(
        client.Get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", out, kAnyBody),
        7);
    EXPECT_EQ(client.LastResponseCode(), 0);
}

TEST_F(HttpClientTest, ReceiverThatStopsGivesAbortAndPartialBody) {
    Receiver receiver;
    // Stops at the first callback after any body byte has arrived, which yields the abort code 42.
    receiver.answer = [](const Receiver::Call& c) { return c.dlNow > 0 ? 1 : 0; };
    std::string out;
    EXPECT_EQ(client.Get(server.Url("/chunked"), out, kAnyBody, &receiver), 42);
    ASSERT_FALSE(receiver.calls.empty());
    // The bytes kept equal the download counter of the stopping call, and they form a strict
    // prefix of the full body.
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), receiver.calls.back().dlNow);
    EXPECT_LT(out.size(), AllChunks().size());
    EXPECT_EQ(out, AllChunks().substr(0, out.size()));
}

TEST_F(HttpClientTest, ReceiverSeesCountersUnchanged) {
    struct Case {
        const char* path;
        bool totalKnown;
    };
    // /sized announces its length, while /chunked sends none.
    for (const Case c : {Case{"/sized", true}, Case{"/chunked", false}}) {
        Receiver receiver;
        std::string out;
        ASSERT_EQ(client.Get(server.Url(c.path), out, kAnyBody, &receiver), 0) << c.path;
        EXPECT_EQ(out, AllChunks());
        ASSERT_FALSE(receiver.calls.empty());
        const auto size = static_cast<std::int64_t>(AllChunks().size());
        EXPECT_EQ(receiver.calls.back().dlNow, size) << c.path;
        for (const auto& call : receiver.calls) {
            if (c.totalKnown) {
                // Before the headers are read the total may still be 0; after that it can only be
                // the announced 20000.
                EXPECT_TRUE(call.dlTotal == 0 || call.dlTotal == size);
            } else {
                // An unknown total stays 0, and the shared rule then reports nothing.
                EXPECT_EQ(call.dlTotal, 0) << c.path;
                // With the total 0, PercentOf returns -1 for any amount received.
                EXPECT_EQ(PercentOf(call.dlNow, call.dlTotal), -1);
            }
        }
        EXPECT_EQ(receiver.calls.back().dlTotal, c.totalKnown ? size : 0) << c.path;
    }
}

TEST_F(HttpClientTest, PostSendsFormBodyUpToFirstZeroByte) {
    // The 23 bytes hold a zero byte at index 14; only the 14 bytes before it, "user=a%20b&x=1",
    // may reach the server.
    const std::string body("user=a%20b&x=1\0hidden=2", 23);
    std::string out;
    ASSERT_EQ(client.Post(server.Url("/echo"), body, out, kAnyBody), 0);
    const auto last = server.Last();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.body, "user=a%20b&x=1");
    EXPECT_EQ(last.Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, CookieShareCarriesCookiesBetweenCallsOnlyWhileOn) {
    std::string out;
    ASSERT_EQ(client.Get(server.Url("/setcookie"), out, kAnyBody), 0);
    ASSERT_EQ(client.Post(server.Url("/echo"), "a=1", out, kAnyBody), 0);
    // Without a share the cookie from /setcookie is not sent on the next call.
    EXPECT_FALSE(server.Last().Has("Cookie")) << "no share: nothing carried over";

    client.BeginCookieShare();
    ASSERT_EQ(client.Get(server.Url("/setcookie"), out, kAnyBody), 0);
    ASSERT_EQ(client.Post(server.Url("/echo"), "a=1", out, kAnyBody), 0);
    // Inside a share, the cookie set by one call is sent on the next.
    EXPECT_EQ(server.Last().Header("Cookie"), "sid=abc");

    client.EndCookieShare();
    ASSERT_EQ(client.Post(server.Url("/echo"), "a=1", out, kAnyBody), 0);
    EXPECT_FALSE(server.Last().Has("Cookie"));

    // A new share starts empty.
    client.BeginCookieShare();
    ASSERT_EQ(client.Get(server.Url("/echo"), out, kAnyBody), 0);
    EXPECT_FALSE(server.Last().Has("Cookie"));
}

// Every transfer of one client, whatever its kind, goes over the connection the first one
// opened (the server sees one client port), and the client counts that one connection.
TEST_F(HttpClientTest, OneClientReusesItsConnectionForEveryTransfer) {
    // The ports of in-memory and file transfers go into one set; a single entry means one
    // connection served all nine transfers.
    test::TempDir dir;
    std::set<std::string> ports;
    for (int i = 0; i < 3; ++i) {
        std::string out;
        ASSERT_EQ(client.Get(server.Url("/whoami"), out, kAnyBody), 0);
        ports.insert(out);
        ASSERT_EQ(client.Post(server.Url("/echo"), "a=1", out, kAnyBody), 0);
        // The bound of 100 bytes is ample for a port number written as text.
        ASSERT_EQ(client.GetToFile(server.Url("/whoami"), dir / "port", 100), 0);
        ports.insert(test::ReadAll(dir / "port"));
    }
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(client.ConnectionsOpened(), 1);

    HttpClient second;
    std::string out;
    ASSERT_EQ(second.Get(server.Url("/whoami"), out, kAnyBody), 0);
    // A second client's port must differ from every port the first client used.
    EXPECT_EQ(ports.count(out), 0u) << "each client has a connection of its own";
}

// The body goes to the file as it arrives, also without an announced length; a body above
// the bound fails (announced or not) and leaves no file; an error page is a successful
// transfer whose body the caller judges.
TEST_F(HttpClientTest, GetToFileStreamsTheBodyWithinItsBound) {
    test::TempDir dir;
    // all is 20000, so all - 1 is exactly one byte too few.
    const std::uint64_t all = AllChunks().size();
    struct Case {
        const char* path;
        std::uint64_t bound;
        int code;
        std::string body; // empty: no file afterwards
    };
    // A bound equal to the body passes; one byte less gives 63, when the length is announced and
    // when it is only counted as the body streams.
    const Case cases[] = {
        {"/sized", all, 0, AllChunks()},
        {"/chunked", all, 0, AllChunks()},
        {"/sized", all - 1, 63, ""},
        {"/chunked", all - 1, 63, ""},
        {"/missing", 1000, 0, "<html>no such page</html>"},
    };
    for (const auto& c : cases) {
        const auto file = dir / "body";
        // An older file of the same name is written each round: a success must replace it and a
        // failure must remove it.
        test::WriteAll(file, "an older file of the same name");
        EXPECT_EQ(client.GetToFile(server.Url(c.path), file, c.bound), c.code) << c.path;
        if (c.body.empty())
            EXPECT_FALSE(std::filesystem::exists(file)) << c.path;
        else
            EXPECT_EQ(test::ReadAll(file), c.body) << c.path;
    }
}

// A body read into memory stops at the caller's bound whatever the server sends: an endless
// body is cut off there, a 10 GB announcement or a length just over the bound fails before the
// body arrives; all with CURLE_FILESIZE_EXCEEDED, for every kind of call.
TEST_F(HttpClientTest, BodiesReadIntoMemoryStopAtTheirBound) {
    test::TempDir dir;
    // Only needs to exist as the file PostFile sends.
    test::WriteAll(dir / "upload.zip", "PK");
    enum class Call { Get, Post, PostFile };
    struct Case {
        Call call;
        const char* path;
        std::uint64_t bound;
        std::uint64_t mostKept; // of the body, in `out`
    };
    // kBound is 1 MiB, far below both the endless streams and the 10 GiB announcement.
    constexpr std::uint64_t kBound = 1 << 20;
    const std::uint64_t all = AllChunks().size();
    // mostKept is 0 where an announced length over the bound fails before any body, and the bound
    // itself where the body is cut off while streaming, for example at most 19999 bytes for
    // /chunked.
    const Case cases[] = {
        {Call::Get, "/endless", kBound, kBound},
        {Call::Get, "/huge", kBound, 0},
        {Call::Get, "/sized", all - 1, 0},
        {Call::Get, "/chunked", all - 1, all - 1},
        {Call::Post, "/endless", kBound, kBound},
        {Call::Post, "/huge", kBound, 0},
        {Call::PostFile, "/endless", kBound, kBound},
        {Call::PostFile, "/huge", kBound, 0},
    };
    for (const auto& c : cases) {
        std::string out;
        // Starts at -1, so a case that reached no call cannot pass as 63.
        int code = -1;
        switch (c.call) {
        case Call::Get:
            code = client.Get(server.Url(c.path), out, c.bound);
            break;
        case Call::Post:
            code = client.Post(server.Url(c.path), "a=1", out, c.bound);
            break;
        case Call::PostFile:
            code = client.PostFile(server.Url(c.path), dir / "upload.zip", out, c.bound);
            break;
        }
        EXPECT_EQ(code, 63) << c.path << " " << static_cast<int>(c.call);
        EXPECT_LE(out.size(), c.mostKept) << c.path << " " << static_cast<int>(c.call);
    }
}

// A file keeps its file system's reserve free (set here around the disk's real free space):
// a body whose announced length would cross it fails before its first byte, a small one
// fits, and when not even a small one fits the transfer is cut off; each failure is a write
// error told apart by LastLackedDiskRoom, and no file is left.
TEST_F(HttpClientTest, GetToFileKeepsTheDisksReserveFree) {
    test::TempDir dir;
    const std::optional<platform::DiskSpace> space = platform::SpaceOf(dir.Path());
    ASSERT_TRUE(space);
    // kLeft is 256 MiB; the test needs at least 512 MiB free.
    constexpr std::uint64_t kLeft = 256ull << 20; // room above the reserve in the first cases
    if (space->availableBytes < 2 * kLeft)
        GTEST_SKIP() << "too little free disk space for the test";
    // Setting the reserve to the free space minus 256 MiB leaves 256 MiB usable, room for the
    // 20000-byte bodies but not for the 10 GiB announcement.
    const std::string leaveRoom = std::to_string(space->availableBytes - kLeft);
    struct Case {
        const char* path;
        std::string reserve;
        int code;
        bool lacked;
    };
    // A reserve of the disk's total size exceeds its free space, so even the 20000-byte bodies
    // have no room.
    const Case cases[] = {
        {"/huge", leaveRoom, 23, true}, // 10 GB announced: refused before a byte arrives
        {"/sized", leaveRoom, 0, false},
        {"/chunked", leaveRoom, 0, false},
        {"/sized", std::to_string(space->totalBytes), 23, true},
        {"/chunked", std::to_string(space->totalBytes), 23, true},
        {"/endless", std::to_string(space->totalBytes), 23, true},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.Set(platform::kDiskReserveVariable, c.reserve);
        const auto file = dir / "body";
        test::WriteAll(file, "an older file of the same name");
        // The 20 GiB bound (20 << 30) lies above the 10 GiB announcement, so only the disk reserve
        // can refuse /huge.
        EXPECT_EQ(client.GetToFile(server.Url(c.path), file, 20ull << 30), c.code) << c.path;
        EXPECT_EQ(client.LastLackedDiskRoom(), c.lacked) << c.path;
        if (c.code == 0)
            EXPECT_EQ(test::ReadAll(file), AllChunks()) << c.path;
        else
            EXPECT_FALSE(std::filesystem::exists(file)) << c.path;
    }
    // The flag belongs to the last transfer only.
    EXPECT_EQ(client.GetToFile(server.Url("/sized"), dir / "body", 1 << 20), 0);
    EXPECT_FALSE(client.LastLackedDiskRoom());
}

TEST_F(HttpClientTest, GetToFileNeverWritesThroughALinkAndStopsWhenAsked) {
    test::TempDir dir;
    test::WriteAll(dir / "victim", "untouched");
    // GetToFile aimed at a symbolic link fails with 23 and leaves the file it points to unchanged.
    std::filesystem::create_symlink(dir / "victim", dir / "link");
    EXPECT_EQ(client.GetToFile(server.Url("/sized"), dir / "link", 1 << 20), 23);
    EXPECT_EQ(test::ReadAll(dir / "victim"), "untouched");

    Receiver stop;
    stop.answer = [](const Receiver::Call& c) { return c.dlNow > 0 ? 1 : 0; };
    // A transfer stopped by the callback returns 42 and leaves no partial file.
    EXPECT_EQ(client.GetToFile(server.Url("/chunked"), dir / "body", 1 << 20, &stop), 42);
    EXPECT_FALSE(std::filesystem::exists(dir / "body"));
}

TEST_F(HttpClientTest, RefererIsSentOnlyWhileSet) {
    std::string out;
    client.SetReferer("http://127.0.0.1/authorize?x=1");
    ASSERT_EQ(client.Get(server.Url("/echo"), out, kAnyBody), 0);
    EXPECT_EQ(server.Last().Header("Referer"), "http://127.0.0.1/authorize?x=1");
    ASSERT_EQ(client.Post(server.Url("/echo"), "a=1", out, kAnyBody), 0);
    EXPECT_EQ(server.Last().Header("Referer"), "http://127.0.0.1/authorize?x=1");

    // Setting an empty referer stops the header from being sent.
    client.SetReferer("");
    ASSERT_EQ(client.Get(server.Url("/echo"), out, kAnyBody), 0);
    EXPECT_FALSE(server.Last().Has("Referer"));
}

TEST_F(HttpClientTest, PostFileSendsOneFilePart) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        const char* type;
    };
    const Case cases[] = {
        {"北京_Char.zip", std::string("PK\3\4\0\0binary\0data", 18), "application/octet-stream"},
        {"Interface.xml", "<?xml version=\"1.0\"?><list/>", "application/xml"},
    };
    // The login flow's cookies and referer never go along with an upload.
    client.BeginCookieShare();
    client.SetReferer("http://127.0.0.1/form");
    std::string out;
    ASSERT_EQ(client.Get(server.Url("/setcookie"), out, kAnyBody), 0);
    for (const auto& c : cases) {
        test::WriteAll(dir / c.name, c.content);
        Receiver receiver;
        out.clear();
        ASSERT_EQ(client.PostFile(server.Url("/upload"), dir / c.name, out, kAnyBody, &receiver),
                  0);
        EXPECT_EQ(out, "ok");
        const auto last = server.Last();
        EXPECT_EQ(last.path, "/upload");
        // rfind with position 0 returning 0 means the header starts with the multipart prefix.
        EXPECT_EQ(last.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
        EXPECT_FALSE(last.Has("Expect"));
        EXPECT_FALSE(last.Has("Cookie"));
        EXPECT_FALSE(last.Has("Referer"));
        ASSERT_EQ(last.files.size(), 1u);
        ASSERT_EQ(last.files.count("file"), 1u);
        const auto& part = last.files.find("file")->second;
        EXPECT_EQ(part.filename, c.name);
        EXPECT_EQ(part.content_type, c.type);
        EXPECT_EQ(part.content, c.content);
        ASSERT_FALSE(receiver.calls.empty());
        // The upload total exceeds the file's size because the multipart boundaries and part
        // headers are counted too.
        EXPECT_GT(receiver.calls.back().ulTotal, static_cast<std::int64_t>(c.content.size()));
        EXPECT_EQ(receiver.calls.back().ulNow, receiver.calls.back().ulTotal);
    }
}

TEST_F(HttpClientTest, PostFileOfMissingFileFailsWithoutSending) {
    test::TempDir dir;
    std::string out;
    // Besides the nonzero code, the server records no request and out stays empty.
    EXPECT_NE(client.PostFile(server.Url("/upload"), dir / "missing.zip", out, kAnyBody), 0);
    EXPECT_TRUE(server.Seen().empty());
    EXPECT_TRUE(out.empty());
}

TEST_F(HttpClientTest, StalledTransferFailsWithTimeout) {
    // A one-second stall window; the byte that arrived before the stall stays in out.
    HttpClient::SetStallSeconds(1);
    std::string out;
    EXPECT_EQ(client.Get(server.Url("/stall"), out, kAnyBody), 28);
    EXPECT_EQ(out, "x");
}

// A loopback listener that never accepts and whose backlog is full drops further
// connection attempts, so the connect limit runs out.
TEST(HttpClientConnect, ConnectThatNeverCompletesTimesOut) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 on a socket that never calls accept lets only a few connections complete.
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    std::vector<int> fillers;
    bool full = false;
    // Nonblocking connects are made, at most 64, until one is not writable within 300 ms, which
    // means the backlog is full.
    while (!full && fillers.size() < 64) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        pollfd p{fd, POLLOUT, 0};
        full = poll(&p, 1, 300) == 0;
    }
    ASSERT_TRUE(full) << "the listener kept accepting connections";

    HttpClient client;
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        client.Get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", out, kAnyBody),
        28);
    // At least 7 seconds must pass, which shows the 28 came from waiting out the connect limit and
    // not from a prompt failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// A body trickling at 4 B/s fails, in memory or into a file: below the low-speed floor over the
// stall window, and past the overall limit even when the window is long. Both limits are
// shortened here; what arrived of a file is removed.
TEST_F(HttpClientTest, ATrickleFailsWithTimeout) {
    test::TempDir dir;
    struct Case {
        bool toFile;
        long stallSeconds;
        long shortestTotalSeconds;
    };
    // With a 1 s window and a 120 s total the stall floor ends the transfer; with a 60 s window
    // and a 2 s total the overall limit does.
    const Case cases[] = {
        {false, 1, 120},
        {true, 1, 120},
        {false, 60, 2},
        {true, 60, 2},
    };
    for (const auto& c : cases) {
        // These settings are class-wide; TearDown puts back the defaults afterwards.
        HttpClient::SetStallSeconds(c.stallSeconds);
        // A slow line so fast that every bound here takes the shortest limit.
        HttpClient::SetTimeLimits(c.shortestTotalSeconds, std::uint64_t{1} << 40);
        std::string out;
        const int code = c.toFile ? client.GetToFile(server.Url("/trickle"), dir / "body", kAnyBody)
                                  : client.Get(server.Url("/trickle"), out, kAnyBody);
        EXPECT_EQ(code, 28) << c.toFile << " " << c.stallSeconds;
        // The file cases must remove what arrived, and the memory cases never create the file.
        EXPECT_FALSE(std::filesystem::exists(dir / "body"));
    }
}
