// The stand-in cloud service checks what the real one checks: signatures, consumer, token
// state, replays, the authorisation form and the user's password.

#include "Standin.h"
#include "TempDir.h"
#include "TestClient.h"
#include "platform/Codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace zentavo::test {
namespace {

struct FormTweak {
    bool sendCookie = true;
    bool sendReferer = true;
    std::string formNumber; // replaces the page's number when set
    std::string token;      // replaces the request token when set
    std::string appName = "duvizu";
};

class CloudServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        // One user per line as name, colon, password; the second user has a non-ASCII name and
        // password, so logging in as that user exercises the GBK form encoding end to end.
        WriteAll(s_dir->Path() / "data" / "users.txt",
                 "player:zentavo-demo\n玩家一号:密码123\nother:second-pw\n");
        StandinServer::Options options;
        options.data = s_dir->Path() / "data";
        s_standin = new StandinServer(options);
    }
    static void TearDownTestSuite() {
        delete s_standin;
        delete s_dir;
    }
    // Failing here when the server did not start reports the server's own error, instead of every
    // later request failing as a transfer error.
    void SetUp() override { ASSERT_TRUE(s_standin->Started()) << s_standin->Error(); }

    static const StandinServer& Standin() { return *s_standin; }
    // The two empty members are the token and token secret, so these credentials sign only with
    // the consumer pair, as the request-token call needs.
    static OAuthCredentials Consumer() {
        return {Standin().ConsumerKey(), Standin().ConsumerSecret(), {}, {}};
    }

    // A signed GET to `base` + `path`; the reply (or an empty result on a transfer error).
    static httplib::Result SignedGet(const std::string& base, const std::string& path,
                                     const OAuthCredentials& creds, const Params& params = {},
                                     const std::string& nonce = FreshNonce()) {
        auto client = MakeClient(base, Standin().CaFile());
        // The signature covers the method, the full URL including host and port, the extra
        // parameters, the timestamp and the nonce, while only the path and query go on the wire;
        // the cases in RejectsWhatARealServiceRejects show that changing any of these makes the
        // server refuse the request. The default nonce is a fresh one on each call.
        const std::string query =
            SignedQuery("GET", base + path, params, creds, NowTimestamp(), nonce);
        return client.Get(path + "?" + query);
    }

    // On any failure the consumer credentials come back with an empty token, which callers catch
    // with ASSERT_FALSE on the token.
    static OAuthCredentials RequestToken() {
        auto res = SignedGet(Standin().ApiTlsUrl(), "/open/requestToken", Consumer());
        OAuthCredentials creds = Consumer();
        if (res && res->status == 200) {
            const auto json = ParseJson(res->body);
            creds.token = json["oauth_token"].asString();
            creds.tokenSecret = json["oauth_token_secret"].asString();
        }
        return creds;
    }

    // Opens the authorisation page for the token and submits the form with the user and
    // password in GBK, as the program does; the reply page (UTF-8).
    static std::string Authorise(const std::string& token, const std::string& user,
                                 const std::string& password, const FormTweak& tweak = {},
                                 std::string* cookieOut = nullptr) {
        // The web pages are on plain HTTP, so no CA file is given.
        auto client = MakeClient(Standin().WebUrl(), {});
        const std::string pagePath = "/api.php?ac=open&op=authorise&oauth_token=" + token;
        auto page = client.Get(pagePath);
        if (!page)
            return "no page";
        std::smatch match;
        static const std::regex number(R"rx("s" value="(\d+)")rx");
        if (!std::regex_search(page->body, match, number))
            return page->body;
        const std::string cookie = page->get_header_value("Set-Cookie");
        // Only the name=value pair before the first semicolon is kept, dropping cookie attributes:
        // "sid=abc; Path=/" gives "sid=abc". With no Set-Cookie header, find gives npos and the
        // session stays empty.
        const std::string session = cookie.substr(0, cookie.find(';'));
        if (cookieOut)
            *cookieOut = session;
        // The body is built by hand with the user and password as GBK bytes, and the page's number
        // and the request token stand in wherever the tweak leaves a field empty.
        const std::string body =
            "s=" + (tweak.formNumber.empty() ? match[1].str() : tweak.formNumber) +
            "&oauth_token=" + (tweak.token.empty() ? token : tweak.token) +
            "&app_name=" + tweak.appName + "&username=" + *platform::Utf8ToGbk(user) +
            "&userpwd=" + *platform::Utf8ToGbk(password);
        httplib::Headers headers;
        if (tweak.sendCookie)
            headers.emplace("Cookie", session);
        if (tweak.sendReferer)
            headers.emplace("Referer", Standin().WebUrl() + pagePath);
        auto reply = client.Post("/api.php?ac=open&op=authorisecheck", headers, body,
                                 "application/x-www-form-urlencoded");
        return reply ? reply->body : "no reply";
    }

    // Runs the whole three-step login: request token, authorisation form, then an exchange signed
    // with the request token and its secret. The form's reply is ignored, so a refused login shows
    // up only as an empty access token, because the exchange then fails.
    static OAuthCredentials Login(const std::string& user, const std::string& password) {
        OAuthCredentials request = RequestToken();
        Authorise(request.token, user, password);
        auto res = SignedGet(Standin().ApiTlsUrl(), "/open/accessToken", request);
        OAuthCredentials access = Consumer();
        if (res && res->status == 200) {
            const auto json = ParseJson(res->body);
            access.token = json["oauth_token"].asString();
            access.tokenSecret = json["oauth_token_secret"].asString();
        }
        return access;
    }

    static std::string ErrorOf(const httplib::Result& res) {
        return res ? ParseJson(res->body)["msg"].asString() : "transfer failed";
    }

    static TempDir* s_dir;
    static StandinServer* s_standin;
};

TempDir* CloudServiceTest::s_dir = nullptr;
StandinServer* CloudServiceTest::s_standin = nullptr;

// The service clock comes back as a string, not a number, and must lie within five seconds of the
// local clock; this endpoint needs neither TLS nor a signature.
TEST_F(CloudServiceTest, TimeIsAStringOfTheServiceClock) {
    auto client = MakeClient(Standin().ApiUrl(), {});
    auto res = client.Get("/open/time");
    ASSERT_TRUE(res);
    const auto json = ParseJson(res->body);
    ASSERT_TRUE(json["Timestamp"].isString()) << res->body;
    EXPECT_NEAR(std::stoll(json["Timestamp"].asString()), std::time(nullptr), 5);
}

TEST_F(CloudServiceTest, HandSignedRequestTokenIsAccepted) {
    auto res = SignedGet(Standin().ApiTlsUrl(), "/open/requestToken", Consumer());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto json = ParseJson(res->body);
    EXPECT_FALSE(json["oauth_token"].asString().empty());
    EXPECT_FALSE(json["oauth_token_secret"].asString().empty());
}

// A correctly signed request sent to the plain API address is refused with 403 before any token is
// issued.
TEST_F(CloudServiceTest, TokenExchangesNeedTls) {
    auto res = SignedGet(Standin().ApiUrl(), "/open/requestToken", Consumer());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(ErrorOf(res), "https required");
}

TEST_F(CloudServiceTest, RejectsWhatARealServiceRejects) {
    const std::string tls = Standin().ApiTlsUrl();
    const OAuthCredentials good = Consumer();
    OAuthCredentials wrongSecret = good;
    wrongSecret.consumerSecret = "WRONGSECRET00000";
    OAuthCredentials wrongKey = good;
    wrongKey.consumerKey = "unknownconsumer1";
    // localhost names the same server, but the signature covered another URL.
    const std::string localhost = "https://localhost:" + tls.substr(tls.rfind(':') + 1);
    struct Case {
        const char* what;
        std::string query;
        int status;
        const char* msg;
    };
    // All cases share one timestamp but each has its own nonce, so none is refused as a replay and
    // each failure comes from the defect its case names. The hour-old case shows that the accepted
    // time window is shorter than 3600 seconds.
    const std::string ts = NowTimestamp();
    const Case cases[] = {
        {"wrong consumer secret",
         SignedQuery("GET", tls + "/open/requestToken", {}, wrongSecret, ts, FreshNonce()), 401,
         "bad signature"},
        {"unknown consumer key",
         SignedQuery("GET", tls + "/open/requestToken", {}, wrongKey, ts, FreshNonce()), 401,
         "bad consumer key"},
        {"signed for another path",
         SignedQuery("GET", tls + "/open/accessToken", {}, good, ts, FreshNonce()), 401,
         "bad signature"},
        {"signed for POST",
         SignedQuery("POST", tls + "/open/requestToken", {}, good, ts, FreshNonce()), 401,
         "bad signature"},
        {"signed for another host",
         SignedQuery("GET", localhost + "/open/requestToken", {}, good, ts, FreshNonce()), 401,
         "bad signature"},
        {"parameter added after signing",
         SignedQuery("GET", tls + "/open/requestToken", {}, good, ts, FreshNonce()) + "&x=1", 401,
         "bad signature"},
        {"timestamp an hour old",
         SignedQuery("GET", tls + "/open/requestToken", {}, good,
                     std::to_string(std::time(nullptr) - 3600), FreshNonce()),
         401, "timestamp refused"},
        {"no signature", "oauth_consumer_key=" + good.consumerKey, 401,
         "missing parameter oauth_signature"},
    };
    // One TLS client sends every case, each as a GET to the request-token path, whatever the case
    // was signed for.
    auto client = MakeClient(tls, Standin().CaFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = client.Get("/open/requestToken?" + c.query);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        EXPECT_EQ(ErrorOf(res), c.msg);
    }
}

// Sending the identical signed query twice gets 200 and then 401 "nonce already used". Keeping the
// nonce but moving the timestamp on by ten seconds (for example from 1000 to 1010) is accepted
// again, so a replay is judged on the nonce and timestamp together.
TEST_F(CloudServiceTest, ReplayedNonceAndTimestampAreRejected) {
    const std::string tls = Standin().ApiTlsUrl();
    const std::string ts = NowTimestamp();
    const std::string nonce = FreshNonce();
    const std::string query =
        SignedQuery("GET", tls + "/open/requestToken", {}, Consumer(), ts, nonce);
    auto client = MakeClient(tls, Standin().CaFile());
    auto first = client.Get("/open/requestToken?" + query);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200) << first->body;
    auto replay = client.Get("/open/requestToken?" + query);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, 401);
    EXPECT_EQ(ErrorOf(replay), "nonce already used");
    // The same nonce with another timestamp is a new request.
    const std::string later = std::to_string(std::stoll(ts) + 10);
    auto next = client.Get("/open/requestToken?" + SignedQuery("GET", tls + "/open/requestToken",
                                                               {}, Consumer(), later, nonce));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
}

// A successful form returns a page showing a numeric authorisation code. The access token it leads
// to differs from the request token, and account_info returns the UTF-8 user name, so the GBK form
// was decoded back to the registered name.
TEST_F(CloudServiceTest, LoginWithGbkFormGivesAnAccessTokenForTheUser) {
    const OAuthCredentials request = RequestToken();
    ASSERT_FALSE(request.token.empty());
    const std::string page = Authorise(request.token, "玩家一号", "密码123");
    EXPECT_TRUE(std::regex_search(page, std::regex("授权码：<strong>[0-9]+</strong>"))) << page;

    auto exchanged = SignedGet(Standin().ApiTlsUrl(), "/open/accessToken", request);
    ASSERT_TRUE(exchanged);
    ASSERT_EQ(exchanged->status, 200) << exchanged->body;
    const auto json = ParseJson(exchanged->body);
    OAuthCredentials access = Consumer();
    access.token = json["oauth_token"].asString();
    access.tokenSecret = json["oauth_token_secret"].asString();
    EXPECT_NE(access.token, request.token);

    auto info = SignedGet(Standin().ApiUrl(), "/1/account_info", access);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->status, 200) << info->body;
    EXPECT_EQ(ParseJson(info->body)["user_name"].asString(), "玩家一号");

    // The request token was used up by the exchange.
    auto again = SignedGet(Standin().ApiTlsUrl(), "/open/accessToken", request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);
}

// A wrong password gets the service's error text on the page and no code, and the request token
// stays unauthorised, so the later exchange is refused with that reason.
TEST_F(CloudServiceTest, WrongPasswordIsRefusedInTheServicesWords) {
    const OAuthCredentials request = RequestToken();
    const std::string page = Authorise(request.token, "player", "not-the-password");
    EXPECT_NE(page.find("授权错误：<strong>账号或密码错误</strong>"), std::string::npos) << page;
    EXPECT_EQ(page.find("授权码："), std::string::npos);
    auto res = SignedGet(Standin().ApiTlsUrl(), "/open/accessToken", request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(ErrorOf(res), "request token not authorised");
}

// An unauthorised request token can neither be exchanged nor used on account_info, and the server
// answers "access token required", unlike the "bad token" it gives a token it never issued.
TEST_F(CloudServiceTest, UnauthorisedRequestTokenOpensNothing) {
    const OAuthCredentials request = RequestToken();
    auto exchange = SignedGet(Standin().ApiTlsUrl(), "/open/accessToken", request);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->status, 401);
    EXPECT_EQ(ErrorOf(exchange), "request token not authorised");
    auto info = SignedGet(Standin().ApiUrl(), "/1/account_info", request);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 401);
    EXPECT_EQ(ErrorOf(info), "access token required");
    // A token the service never issued.
    OAuthCredentials made = Consumer();
    made.token = "madeuptoken";
    made.tokenSecret = "madeupsecret";
    auto forged = SignedGet(Standin().ApiUrl(), "/1/account_info", made);
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 401);
    EXPECT_EQ(ErrorOf(forged), "bad token");
}

// Each case below changes exactly one part of an otherwise valid submission with the right
// password, so the Chinese reason on the reply page can only come from that change.
TEST_F(CloudServiceTest, AuthorisationFormChecksSessionNumberTokenAndApplication) {
    struct Case {
        const char* what;
        FormTweak tweak;
        const char* reason;
    };
    FormTweak noCookie;
    noCookie.sendCookie = false;
    FormTweak noReferer;
    noReferer.sendReferer = false;
    FormTweak wrongNumber;
    wrongNumber.formNumber = "1";
    FormTweak otherToken;
    otherToken.token = "someothertoken";
    FormTweak otherApp;
    otherApp.appName = "otherapp";
    const Case cases[] = {
        {"without the session cookie", noCookie, "会话已过期，请重新打开授权页面"},
        {"without the referer", noReferer, "请求来源无效"},
        {"with another form number", wrongNumber, "授权编号无效，请刷新页面"},
        {"with another token", otherToken, "授权令牌无效或已过期"},
        {"for another application", otherApp, "应用名称不匹配"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh request token per case means no case depends on what an earlier form did to a
        // token.
        const OAuthCredentials request = RequestToken();
        const std::string page = Authorise(request.token, "player", "zentavo-demo", c.tweak);
        EXPECT_NE(page.find(std::string("授权错误：<strong>") + c.reason + "</strong>"),
                  std::string::npos)
            << page;
    }
}

// An unknown token gets an error page with no "s" field, so Authorise would return that page as
// its result; the registration page is served regardless.
TEST_F(CloudServiceTest, AuthorisationPageWithoutARequestTokenHasNoForm) {
    auto client = MakeClient(Standin().WebUrl(), {});
    auto page = client.Get("/api.php?ac=open&op=authorise&oauth_token=nosuchtoken");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("\"s\" value="), std::string::npos);
    EXPECT_NE(page->body.find("授权错误：<strong>"), std::string::npos);
    auto reg = client.Get("/account_register.htm");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->status, 200);
}

// Covers the full file cycle for one user: locate an upload node, upload, list, download, delete,
// then confirm another user's folder is separate.
TEST_F(CloudServiceTest, FilesGoUpListDownloadAndDelete) {
    const OAuthCredentials access = Login("player", "zentavo-demo");
    ASSERT_FALSE(access.token.empty());
    const std::string content = Standin().ContentUrl();

    auto locate = SignedGet(content, "/1/fileops/upload_locate", access);
    ASSERT_TRUE(locate);
    ASSERT_EQ(locate->status, 200) << locate->body;
    const std::string location = ParseJson(locate->body)["url"].asString();
    ASSERT_TRUE(location.starts_with(content)) << location;

    const std::string name = "电信一区_梦江南_叶小叶.zip";
    // The length is passed so the string keeps the embedded NUL byte; a constructor taking a C
    // string would stop there.
    const std::string bytes("PK\x03\x04 archive bytes \x00\xFF", 22);
    const std::string uploadUrl = location + "/1/fileops/upload_file";
    // The upload path is whatever upload_locate returned after the content base: a location of the
    // content URL plus "/n1" gives "/n1/1/fileops/upload_file".
    const std::string uploadPath = uploadUrl.substr(content.size());
    // The POST is signed over the full upload URL with overwrite, root and path; the stored file
    // name comes from the path parameter, not from the part's "1.zip" file name, as the ReadAll
    // check shows.
    const std::string query = SignedQuery(
        "POST", uploadUrl, {{"overwrite", "true"}, {"root", "app_folder"}, {"path", "/" + name}},
        access, NowTimestamp(), FreshNonce());
    auto client = MakeClient(content, {});
    httplib::MultipartFormDataItems form = {{"file", bytes, "1.zip", "application/octet-stream"}};
    auto up = client.Post(uploadPath + "?" + query, form);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    EXPECT_FALSE(ParseJson(up->body)["file_id"].asString().empty());
    EXPECT_EQ(ReadAll(Standin().CloudFolder("player") / name), bytes);

    auto list = SignedGet(Standin().ApiUrl(), "/1/metadata/app_folder/", access);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    auto files = ParseJson(list->body)["files"];
    ASSERT_EQ(files.size(), 1u) << list->body;
    EXPECT_EQ(files[0]["name"].asString(), name);
    EXPECT_EQ(files[0]["type"].asString(), "file");
    EXPECT_FALSE(files[0]["is_deleted"].asBool());
    EXPECT_FALSE(files[0]["modify_time"].asString().empty());

    const Params pathParams = {{"path", "/" + name}, {"root", "app_folder"}};
    auto down = SignedGet(content, "/1/fileops/download_file", access, pathParams);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 200);
    EXPECT_EQ(down->body, bytes);

    auto del = SignedGet(Standin().ApiUrl(), "/1/fileops/delete", access, pathParams);
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 200) << del->body;
    // After the delete the listing still has the one entry, now flagged is_deleted, while a
    // download of it gets 404.
    auto after = SignedGet(Standin().ApiUrl(), "/1/metadata/app_folder/", access);
    ASSERT_TRUE(after);
    files = ParseJson(after->body)["files"];
    ASSERT_EQ(files.size(), 1u) << after->body;
    EXPECT_TRUE(files[0]["is_deleted"].asBool());
    auto gone = SignedGet(content, "/1/fileops/download_file", access, pathParams);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(ErrorOf(gone), "file not exist");

    // Another user's folder is another folder.
    const OAuthCredentials other = Login("other", "second-pw");
    // The second user logs in separately and sees none of the first user's files.
    auto otherList = SignedGet(Standin().ApiUrl(), "/1/metadata/app_folder/", other);
    ASSERT_TRUE(otherList);
    EXPECT_EQ(ParseJson(otherList->body)["files"].size(), 0u) << otherList->body;
}

TEST_F(CloudServiceTest, RemotePathsStayInsideTheApplicationFolder) {
    const OAuthCredentials access = Login("player", "zentavo-demo");
    ASSERT_FALSE(access.token.empty());
    // Paths that climb above the application folder, the folder root itself and an empty path are
    // all refused with 400.
    for (const char* path : {"/../escape.zip", "/a/../../escape.zip", "/", ""}) {
        SCOPED_TRACE(path);
        auto res = SignedGet(Standin().ContentUrl(), "/1/fileops/download_file", access,
                             {{"path", path}, {"root", "app_folder"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }
    // Any root other than app_folder is refused with 403.
    auto root = SignedGet(Standin().ContentUrl(), "/1/fileops/download_file", access,
                          {{"path", "/x.zip"}, {"root", "kuaipan"}});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 403);
}

TEST_F(CloudServiceTest, UploadWithoutAFilePartIsRefused) {
    const OAuthCredentials access = Login("player", "zentavo-demo");
    const std::string url = Standin().ContentUrl() + "/cdlnode/1/fileops/upload_file";
    const std::string query = SignedQuery(
        "POST", url, {{"overwrite", "true"}, {"root", "app_folder"}, {"path", "/x.zip"}}, access,
        NowTimestamp(), FreshNonce());
    auto client = MakeClient(Standin().ContentUrl(), {});
    // The multipart part is named "upload" instead of "file", so the server finds no file part
    // even though the signature and parameters are valid.
    httplib::MultipartFormDataItems form = {{"upload", "bytes", "x.zip", "application/zip"}};
    auto res = client.Post("/cdlnode/1/fileops/upload_file?" + query, form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(ErrorOf(res), "no file part");
}

TEST_F(CloudServiceTest, RedirectedDownloadIsAOneTimeLink) {
    const OAuthCredentials access = Login("player", "zentavo-demo");
    WriteAll(Standin().CloudFolder("player") / "Interface.xml", "<list/>");
    // Redirect mode is switched back to direct straight after the one request, before any
    // assertion can end the test, so that later tests on the shared server download directly
    // again.
    ASSERT_TRUE(Standin().Admin("/_admin/download?mode=redirect"));
    auto res = SignedGet(Standin().ContentUrl(), "/1/fileops/download_file", access,
                         {{"path", "/Interface.xml"}, {"root", "app_folder"}});
    ASSERT_TRUE(Standin().Admin("/_admin/download?mode=direct"));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302);
    const std::string link = res->get_header_value("Location");
    ASSERT_TRUE(link.starts_with(Standin().ContentUrl())) << link;
    auto client = MakeClient(Standin().ContentUrl(), {});
    // The same redirect link fetched twice serves the file once and then answers 404.
    auto first = client.Get(link.substr(Standin().ContentUrl().size()));
    auto second = client.Get(link.substr(Standin().ContentUrl().size()));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "<list/>");
    EXPECT_EQ(second->status, 404);
}

TEST_F(CloudServiceTest, RevokedAccessTokenIsRefused) {
    const OAuthCredentials access = Login("other", "second-pw");
    ASSERT_FALSE(access.token.empty());
    // Revoking by user name through the admin route invalidates the token already issued, and the
    // server then gives the same "bad token" it gives a token it never issued.
    ASSERT_TRUE(Standin().Admin("/_admin/tokens/revoke?user=other"));
    auto res = SignedGet(Standin().ApiUrl(), "/1/account_info", access);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(ErrorOf(res), "bad token");
}

} // namespace
} // namespace zentavo::test
