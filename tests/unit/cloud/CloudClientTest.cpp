/*
 * Drives CloudClient against a FakeCloud loopback server whose four hosts differ only by path
 * prefix, and judges each call by the requests the server recorded (target, decoded params,
 * referer, cookie, file part) as well as by return values. Each fixture test starts with a string
 * time reply and with consumer and access credentials already set, so signed calls can be made at
 * once. The cases cover the time-stamp fallback, parameter order in signed queries, token
 * exchanges, listing, delete, download, upload and the web authorisation form. Offline cases point
 * every host at a loopback port with no listener.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "FakeCloud.h"
#include "TempDir.h"
#include "cloud/CloudClient.h"
#include "platform/Codec.h"

namespace zentavo {
namespace {

using test::FakeCloud;

// A loopback port nobody listens on: connections to it are refused at once.
int ClosedPort() {
    // Port zero in the zeroed address lets the system pick any free port; getsockname reads the
    // chosen number back, and closing the socket without listen leaves that port with nobody
    // accepting.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The four bases follow FakeCloud's prefixes; the tests below show token exchanges reaching
// "/tls", downloads and upload location "/content" and the authorisation page "/web".
CloudHosts HostsOf(const FakeCloud& cloud) {
    return {cloud.Base(), cloud.Base() + "/tls", cloud.Base() + "/content", cloud.Base() + "/web"};
}

class CloudClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A string Timestamp is the only shape the client accepts; the tests below replace this
        // reply to force the local-clock fallback.
        m_cloud.Reply("/open/time", R"({"Timestamp":"1700000000"})");
        // This consumer key must reappear verbatim as the first sorted parameter of every signed
        // query.
        m_client.SetConsumer("k9Qd2ZxLm4Tp8VwA", "s3Gs5tOl6Ha3Be4B");
        // Signed API calls then carry oauth_token=acc, which the signing test looks for between
        // two ampersands.
        m_client.SetToken("acc", "accsecret");
    }

    // The query of a recorded request, the part after "?".
    static std::string Query(const FakeCloud::Seen& seen) {
        // When there is no "?", find gives npos and npos + 1 wraps to 0, so the whole target comes
        // back.
        return seen.target.substr(seen.target.find('?') + 1);
    }

    FakeCloud m_cloud;
    // Declared after m_cloud, so it is built once the server is already listening and Base() holds
    // the real port.
    CloudClient m_client{HostsOf(m_cloud)};
};

// The service keeps sending T; the second stamp equals the previous one and moves on by ten, and
// the third differs from T+10 so T is used again. Each call asks the service afresh, hence three
// requests.
TEST_F(CloudClientTest, SameServiceTimeGivesTThenTPlusTen) {
    EXPECT_EQ(m_client.GetTimestamp(), "1700000000");
    EXPECT_EQ(m_client.GetTimestamp(), "1700000010");
    EXPECT_EQ(m_client.GetTimestamp(), "1700000000");
    EXPECT_EQ(m_cloud.RequestsTo("/open/time").size(), 3u);
}

TEST_F(CloudClientTest, LocalClockWhenTheServiceGivesNoUsableTime) {
    // A number instead of a string, an empty string and a reply that is not JSON all count as no
    // time.
    for (const char* reply : {R"({"Timestamp":1700000000})", R"({"Timestamp":""})", "busy"}) {
        m_cloud.Reply("/open/time", reply);
        // A fresh client each time, so no previous stamp can push the result ten seconds ahead of
        // the local clock.
        CloudClient client(HostsOf(m_cloud));
        const long before = static_cast<long>(std::time(nullptr));
        const long stamp = std::stol(client.GetTimestamp());
        const long after = static_cast<long>(std::time(nullptr));
        EXPECT_GE(stamp, before) << reply;
        EXPECT_LE(stamp, after) << reply;
    }
}

// No FakeCloud at all: every host is the refused port, so the stamp comes from the local clock and
// the account call fails instead of hanging.
TEST(CloudClientOffline, LocalClockWhenTheTimeServiceIsDown) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
    CloudClient client({closed, closed, closed, closed});
    const long before = static_cast<long>(std::time(nullptr));
    const long stamp = std::stol(client.GetTimestamp());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, static_cast<long>(std::time(nullptr)));
    std::string name;
    EXPECT_FALSE(client.GetAccountInfo(name));
}

// Two nonces made in the same second must differ, and six signed calls against a fixed service
// time must give six distinct timestamp and nonce pairs.
TEST_F(CloudClientTest, NoncesOfOneSecondDifferSoNoSigningRepeats) {
    EXPECT_NE(CloudClient::MakeNonce(), CloudClient::MakeNonce());
    // The service gives one time throughout: T, T+10, T, T+10, ... must never meet the same
    // nonce twice.
    m_cloud.Reply("/1/account_info", R"({"user_name":"player"})");
    std::string name;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(m_client.GetAccountInfo(name));
    // emplace reports false in .second when the pair is already in the set, which marks a repeated
    // signing.
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& seen : m_cloud.RequestsTo("/1/account_info")) {
        const auto stamp = seen.params.find("oauth_timestamp");
        const auto nonce = seen.params.find("oauth_nonce");
        ASSERT_NE(stamp, seen.params.end());
        ASSERT_NE(nonce, seen.params.end());
        EXPECT_TRUE(pairs.emplace(stamp->second, nonce->second).second)
            << stamp->second << " " << nonce->second;
    }
    EXPECT_EQ(pairs.size(), 6u);
}

// The signature leads the query and everything after it is in ascending order as whole
// "name=value" strings.
TEST_F(CloudClientTest, SignatureComesFirstThenSortedParameters) {
    m_cloud.Reply("/1/account_info", R"({"user_name":"player"})");
    std::string name;
    ASSERT_TRUE(m_client.GetAccountInfo(name));
    EXPECT_EQ(name, "player");
    const auto seen = m_cloud.RequestsTo("/1/account_info").at(0);
    const std::string query = Query(seen);
    // rfind with position 0 only matches at the start, so this checks that the query begins with
    // the signature.
    ASSERT_EQ(query.rfind("oauth_signature=", 0), 0u) << query;
    std::vector<std::string> rest;
    // Splits what follows the first "&": when no further "&" exists, find gives npos, the last
    // piece runs to the end and start becomes 0, which ends the loop because a real start is
    // always at least 1.
    std::string::size_type start = query.find('&') + 1;
    while (start != 0) {
        const auto end = query.find('&', start);
        rest.push_back(query.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? 0 : end + 1;
    }
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
    EXPECT_EQ(rest.at(0), "oauth_consumer_key=k9Qd2ZxLm4Tp8VwA");
    EXPECT_NE(query.find("&oauth_token=acc&"), std::string::npos);
}

TEST_F(CloudClientTest, TokenExchangesUseTheTlsHost) {
    // With no token set, the request-token call must carry no oauth_token parameter at all.
    m_client.SetToken("", "");
    m_cloud.Reply("/tls/open/requestToken", R"({"oauth_token":"req"})");
    ASSERT_TRUE(m_client.RequestToken());
    EXPECT_EQ(m_client.GetToken().token, "req");
    EXPECT_EQ(m_client.GetToken().secret, ""); // no secret in the reply
    EXPECT_EQ(Query(m_cloud.RequestsTo("/tls/open/requestToken").at(0)).find("oauth_token="),
              std::string::npos);

    m_cloud.Reply("/tls/open/accessToken", R"({"oauth_token":"acc2","oauth_token_secret":"s2"})");
    // The access exchange is signed with the request token just received, as the recorded params
    // show.
    ASSERT_TRUE(m_client.AccessToken());
    EXPECT_EQ(m_client.GetToken().token, "acc2");
    EXPECT_EQ(m_client.GetToken().secret, "s2");
    EXPECT_EQ(m_cloud.RequestsTo("/tls/open/accessToken").at(0).params.find("oauth_token")->second,
              "req");

    // A refusal leaves the pair as it was.
    m_cloud.Reply("/tls/open/accessToken", R"({"msg":"token rejected"})");
    EXPECT_FALSE(m_client.AccessToken());
    EXPECT_EQ(m_client.GetToken().token, "acc2");
}

// A deleted entry is left out, and with an empty folder each path is "/" followed by the name.
TEST_F(CloudClientTest, ListingOfTheApplicationFolder) {
    m_cloud.Reply("/1/metadata/app_folder/",
                  R"({"files":[{"name":"1.zip","modify_time":"t","type":"file"},)"
                  R"({"name":"old.zip","is_deleted":true},{"name":"角色.zip"}]})");
    std::vector<CloudEntry> entries;
    ASSERT_TRUE(m_client.ListFolder("", entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "/1.zip");
    EXPECT_EQ(entries[1].path, "/角色.zip");

    m_cloud.Reply("/1/metadata/app_folder/", R"({"msg":"bad signature"})");
    EXPECT_FALSE(m_client.ListFolder("", entries));
}

// Both spellings of the file name, with and without a leading slash, must give the same encoded
// path parameter, and neither delete nor download treats an error reply as failure.
TEST_F(CloudClientTest, DeleteAndDownloadCarryTheSamePathParameter) {
    m_cloud.Reply("/1/fileops/delete", R"({"msg":"refused"})");
    m_cloud.Reply("/content/1/fileops/download_file", R"({"msg":"file not found"})");
    // A refusal still counts: the reply of a delete is not read.
    EXPECT_TRUE(m_client.DeleteEntry("Interface.zip"));
    EXPECT_TRUE(m_client.DeleteEntry("/Interface.zip"));
    std::string body = "kept:";
    // The body is appended to what the string already held, up to the given limit of 1 MiB.
    EXPECT_TRUE(m_client.DownloadFile("Interface.zip", body, 1 << 20));
    EXPECT_EQ(body, R"(kept:{"msg":"file not found"})"); // the error text is the caller's

    auto requests = m_cloud.RequestsTo("/1/fileops/delete");
    const auto downloads = m_cloud.RequestsTo("/content/1/fileops/download_file");
    requests.insert(requests.end(), downloads.begin(), downloads.end());
    // Two deletes and one download were made, so all three requests are checked for the same
    // parameter tail.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& seen : requests) {
        EXPECT_NE(seen.target.find("&path=%2FInterface.zip&root=app_folder"), std::string::npos)
            << seen.target;
    }
}

// The upload host comes from the locate reply, and a location with or without its trailing slash
// must lead to the same upload path.
TEST_F(CloudClientTest, UploadUrlIsTheSameWithOrWithoutTrailingSlash) {
    const std::string content = std::string("PK\x03\x04", 4) + "archive bytes";
    test::TempDir dir;
    test::WriteAll(dir / "a.zip", content);
    // The reply carries a file_id, which the client needs to call the upload a success.
    m_cloud.Reply("/up/1/fileops/upload_file", R"({"file_id":123,"size":17})");
    for (const char* location : {"/up/", "/up"}) {
        m_cloud.Reply("/content/1/fileops/upload_locate",
                      R"({"url":")" + m_cloud.Base() + location + R"("})");
        // The Chinese name gets a leading slash and is percent-encoded as UTF-8 bytes in the
        // checked query.
        EXPECT_TRUE(m_client.UploadFile("电五区.zip", dir / "a.zip")) << location;
    }
    const auto uploads = m_cloud.RequestsTo("/up/1/fileops/upload_file");
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto& seen : uploads) {
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.fileContent, content);
        EXPECT_NE(seen.target.find("&overwrite=true&path=%2F%E7%94%B5%E4%BA%94%E5%8C%BA.zip&"
                                   "root=app_folder"),
                  std::string::npos)
            << seen.target;
    }
}

// Only the first locate reply gives a usable web address, so only one request reaches the upload
// host; the other three fail before any upload is sent.
TEST_F(CloudClientTest, UploadFailures) {
    test::TempDir dir;
    test::WriteAll(dir / "a.zip", "x");
    m_cloud.Reply("/up/1/fileops/upload_file", R"({"msg":"quota exceeded"})");
    const std::vector<std::string> locateReplies = {
        R"({"url":")" + m_cloud.Base() + R"(/up"})", // no file_id in the upload reply
        R"({"url":""})",                             // empty location
        R"({"msg":"no location"})",                  // no location
        R"({"url":"file:///tmp/elsewhere"})",        // not a web address
    };
    for (const std::string& reply : locateReplies) {
        m_cloud.Reply("/content/1/fileops/upload_locate", reply);
        EXPECT_FALSE(m_client.UploadFile("/a.zip", dir / "a.zip")) << reply;
    }
    EXPECT_EQ(m_cloud.RequestsTo("/up/1/fileops/upload_file").size(), 1u);
}

// The authorisation form.
class AuthoriseTest : public CloudClientTest {
protected:
    // Sets a request token, which the page URL and the form must carry, a page with the hidden
    // field s, and a session cookie on that path.
    void SetUp() override {
        CloudClientTest::SetUp();
        m_client.SetToken("reqtok", "reqsecret");
        m_cloud.Reply("/web/api.php",
                      "<form><input type=\"hidden\" name=\"s\" value=\"4711\"></form>");
        m_cloud.SetCookieOn("/web/api.php", "sid=abc123; Path=/");
    }

    // The page and the form share one path; the form is the POST.
    FakeCloud::Seen FormPost() const {
        // Returns the first POST; GET requests to the same path are the page fetch.
        for (const auto& seen : m_cloud.RequestsTo("/web/api.php")) {
            if (seen.method == "POST")
                return seen;
        }
        // ADD_FAILURE marks the test failed but lets it run on, so an empty Seen is returned.
        ADD_FAILURE() << "no form was posted";
        return {};
    }
};

TEST_F(AuthoriseTest, FormValuesArriveIntactInTheLegacyCodePage) {
    // Replaces SetUp's fixed reply so the page GET and the form POST on the same path get
    // different answers.
    m_cloud.On("/web/api.php", [](const FakeCloud::Seen& seen) -> std::string {
        if (seen.method == "GET")
            return "<input name=\"s\" value=\"4711\">";
        return "<p>授权码：<strong>XYZ-1</strong></p>";
    });
    // Holds every character that has a meaning in form encoding plus a non-ASCII one, to check
    // that the value survives both form encoding and the code-page change.
    const std::string password = "p&ss=w%rd+1 梦";
    std::string message;
    ASSERT_TRUE(m_client.Authorise("duvizu", "玩家one", password, message));
    EXPECT_EQ(message, "XYZ-1");

    const auto page = m_cloud.RequestsTo("/web/api.php").at(0);
    // The page URL keeps the query in this exact order, and the form must name that whole URL as
    // its referer.
    EXPECT_EQ(page.target, "/web/api.php?ac=open&op=authorise&oauth_token=reqtok");
    const auto form = FormPost();
    EXPECT_EQ(form.target, "/web/api.php?ac=open&op=authorisecheck");
    EXPECT_EQ(form.referer, m_cloud.Base() + page.target);
    // The cookie set on the page reply must be sent back with the form.
    EXPECT_NE(form.cookie.find("sid=abc123"), std::string::npos);
    // The body begins with the hidden value, the token and the application name, in that order,
    // before the user name.
    EXPECT_EQ(form.body.rfind("s=4711&oauth_token=reqtok&app_name=duvizu&username=", 0), 0u)
        << form.body;

    auto field = [&form](const std::string& name) {
        const auto it = form.params.find(name);
        EXPECT_NE(it, form.params.end()) << name;
        return it == form.params.end() ? std::string() : it->second;
    };
    // The server has already undone the percent-encoding, so converting from GBK must give back
    // the exact UTF-8 text.
    EXPECT_EQ(platform::GbkToUtf8(field("userpwd")), password);
    EXPECT_EQ(platform::GbkToUtf8(field("username")), "玩家one");
    EXPECT_EQ(field("s"), "4711");
}

TEST_F(AuthoriseTest, RepliesAndFailureTexts) {
    struct Case {
        std::string reply;
        bool ok;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"<p>授权错误：<strong>密码错误</strong></p>", false, "密码错误"},
        // Greedy to the last </strong> of the line, not past a line break.
        {"授权错误：<strong>a</strong> b <strong>c</strong>\n<strong>d</strong>", false,
         "a</strong> b <strong>c"},
        {"授权码：<strong>C0DE</strong>", true, "C0DE"},
        {"<html>maintenance</html>", false, "出现未知错误！"},
    };
    // Each case installs a new handler; capturing c by reference holds because the handler is only
    // called inside Authorise in the same iteration.
    for (const Case& c : cases) {
        m_cloud.On("/web/api.php", [&c](const FakeCloud::Seen& seen) -> std::string {
            return seen.method == "GET" ? "<input name=\"s\" value=\"12\">" : c.reply;
        });
        std::string message;
        EXPECT_EQ(m_client.Authorise("duvizu", "u", "p", message), c.ok) << c.reply;
        EXPECT_EQ(message, c.message);
    }

    // With no hidden number on the page no form is posted, and a fixed preparation message is
    // given instead.
    m_cloud.Reply("/web/api.php", "<form>no number here</form>");
    std::string message;
    EXPECT_FALSE(m_client.Authorise("duvizu", "u", "p", message));
    EXPECT_EQ(message, "获取授权编号失败！");
}

// Uses its own client on a refused port, so the page fetch fails and the message differs from the
// missing-number case.
TEST_F(AuthoriseTest, PageUnreachable) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
    CloudClient client({closed, closed, closed, closed});
    std::string message;
    EXPECT_FALSE(client.Authorise("duvizu", "u", "p", message));
    EXPECT_EQ(message, "自动授权准备失败！");
}

// The same form page answers the POST too, so there is no outcome text; afterwards the referer and
// cookie used for the form must not leak into signed API calls.
TEST_F(AuthoriseTest, LaterRequestsCarryNeitherRefererNorCookie) {
    std::string message;
    EXPECT_FALSE(m_client.Authorise("duvizu", "u", "p", message)); // page has no outcome text
    m_cloud.Reply("/1/account_info", R"({"user_name":"player"})");
    std::string name;
    ASSERT_TRUE(m_client.GetAccountInfo(name));
    for (const auto& seen : m_cloud.RequestsTo("/1/account_info")) {
        EXPECT_EQ(seen.referer, "");
        EXPECT_EQ(seen.cookie, "");
    }
}

} // namespace
} // namespace zentavo
