#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "Standin.h"
#include "TempDir.h"
#include "cli/Cli.h"
#include "net/HttpClient.h"

namespace zentavo {
namespace {

class CliAccountTest : public ::testing::Test {
protected:
    // m_standin is built from m_data in the initializer list, which works only because m_data is
    // declared before m_standin.
    CliAccountTest() : m_standin(Options(m_data)) {}

    static test::StandinServer::Options Options(const test::TempDir& data) {
        // The one user's password holds &, =, %, + and a space, so any form encoding slip would
        // break login.
        test::WriteAll(data / "users.txt", "player:pw&=%+ one\n");
        return {data.Path(), true, {}};
    }

    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
        m_home.Env().Set("ZENTAVO_PASSWORD", "pw&=%+ one");
    }

    test::FakeHome m_home;
    test::TempDir m_data;
    test::StandinServer m_standin;
};

TEST_F(CliAccountTest, BadUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"account"}, {"account", "login"}, {"account", "status", "x"}, {"account", "who"}};
    for (const auto& args : cases) {
        const test::CliResult run = test::RunCommand(args);
        EXPECT_EQ(run.code, cli::kExitUsage) << args.back();
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
    // An empty but present variable is taken as the password and refused as a usage error, with no
    // prompt.
    m_home.Env().Set("ZENTAVO_PASSWORD", "");
    const test::CliResult empty = test::RunCommand({"account", "login", "player"});
    EXPECT_EQ(empty.code, cli::kExitUsage);
    EXPECT_EQ(empty.err, "密码不能为空。\n");
}

TEST_F(CliAccountTest, LoginStatusLogout) {
    test::CliResult status = test::RunCommand({"account", "status"});
    EXPECT_EQ(status.code, cli::kExitFailed);
    EXPECT_EQ(status.out, "");
    EXPECT_NE(status.err.find("nobody is logged in"), std::string::npos);

    const test::CliResult login = test::RunCommand({"account", "login", "player"});
    EXPECT_EQ(login.code, cli::kExitOk) << login.err;
    EXPECT_EQ(login.out, "player\n");
    // The password is never shown nor written.
    EXPECT_EQ(login.err.find("pw&"), std::string::npos);
    const std::string ini = test::ReadAll(m_home.Documents() / "Zentavo" / "Zentavo.ini");
    EXPECT_EQ(ini.find("pw&"), std::string::npos);
    EXPECT_NE(ini.find("UserName = player"), std::string::npos);

    status = test::RunCommand({"account", "status"});
    EXPECT_EQ(status.code, cli::kExitOk) << status.err;
    EXPECT_EQ(status.out, "player\n");

    // Logging in again over the stored pair starts from a fresh request token.
    const test::CliResult again = test::RunCommand({"account", "login", "player"});
    EXPECT_EQ(again.code, cli::kExitOk) << again.err;

    EXPECT_EQ(test::RunCommand({"account", "logout"}).code, cli::kExitOk);
    EXPECT_EQ(test::RunCommand({"account", "status"}).code, cli::kExitFailed);
}

// A loopback port where nothing listens.
int ClosedPort() {
    // Binding to port 0 makes the kernel pick a free loopback port; after the socket is closed
    // nothing listens there, so a connection is refused.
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

// The stored login survives every way the service can fail to answer: "account status" says
// the service could not be reached, exits 1 and leaves Zentavo.ini as it was, and the next
// check logs in again. Only the service's refusal of the pair erases it.
TEST_F(CliAccountTest, StatusKeepsTheLoginWhenTheServiceCannotBeReached) {
    ASSERT_EQ(test::RunCommand({"account", "login", "player"}).code, cli::kExitOk);
    const std::filesystem::path iniFile = m_home.Documents() / "Zentavo" / "Zentavo.ini";
    const std::string iniBefore = test::ReadAll(iniFile);
    ASSERT_NE(iniBefore.find("token = "), std::string::npos);
    // The stall limit is a process-wide static setting, set back to 60 after the loop.
    HttpClient::SetStallSeconds(2); // a stalled reply gives up after 2 s instead of 60
    const std::string apiUrl = m_standin.EnvValue("ZENTAVO_CLOUD_API_URL");

    const char* const faults[] = {"500", "503", "404", "empty", "stall", "drop", "closed port"};
    for (const std::string fault : faults) {
        if (fault == "closed port")
            m_home.Env().Set("ZENTAVO_CLOUD_API_URL",
                             "http://127.0.0.1:" + std::to_string(ClosedPort()));
        else
            ASSERT_TRUE(m_standin.SetFault("/1/account_info", fault)) << fault;
        const test::CliResult status = test::RunCommand({"account", "status"});
        // Faults and the URL are reset right after the failing run, so the follow-up status check
        // below talks to a healthy service.
        m_standin.ClearFaults();
        m_home.Env().Set("ZENTAVO_CLOUD_API_URL", apiUrl);

        EXPECT_EQ(status.code, cli::kExitFailed) << fault;
        EXPECT_EQ(status.out, "") << fault;
        EXPECT_NE(status.err.find("the cloud service could not be reached; the stored login is "
                                  "kept"),
                  std::string::npos)
            << fault << ": " << status.err;
        // The file is compared whole, so neither the token nor the secret may be touched.
        EXPECT_EQ(test::ReadAll(iniFile), iniBefore) << fault;
        // Checked again next time, and still good.
        const test::CliResult again = test::RunCommand({"account", "status"});
        EXPECT_EQ(again.code, cli::kExitOk) << fault << ": " << again.err;
        EXPECT_EQ(again.out, "player\n") << fault;
    }
    HttpClient::SetStallSeconds(60);

    // A pair the service does not know: it answers 401 with its refusal, and the pair goes.
    std::string forgotten = iniBefore;
    for (const std::string key : {"token = ", "secret = "}) {
        // Finds the key at a line start, skips the newline and the key, and replaces the value up
        // to the CR of the CRLF line end. For example, "token = " becomes "token = forgottentoken"
        // and "secret = " becomes "secret = forgottensecre".
        const std::size_t at = forgotten.find("\n" + key) + 1 + key.size();
        forgotten.replace(at, forgotten.find('\r', at) - at, "forgotten" + key.substr(0, 5));
    }
    test::WriteAll(iniFile, forgotten);
    const test::CliResult refused = test::RunCommand({"account", "status"});
    EXPECT_EQ(refused.code, cli::kExitFailed);
    EXPECT_NE(refused.err.find("nobody is logged in"), std::string::npos) << refused.err;
    const std::string after = test::ReadAll(iniFile);
    // The refusal empties both values but keeps their lines, and the user name survives.
    EXPECT_NE(after.find("token = \r\n"), std::string::npos) << after;
    EXPECT_NE(after.find("secret = \r\n"), std::string::npos) << after;
    EXPECT_NE(after.find("UserName = player"), std::string::npos);
}

TEST_F(CliAccountTest, WrongPasswordFailsWithTheServiceText) {
    m_home.Env().Set("ZENTAVO_PASSWORD", "wrong");
    const test::CliResult login = test::RunCommand({"account", "login", "player"});
    EXPECT_EQ(login.code, cli::kExitFailed);
    EXPECT_EQ(login.out, "");
    // Stderr is exactly the service's refusal text plus a newline.
    EXPECT_EQ(login.err, "账号或密码错误\n");
}

TEST_F(CliAccountTest, PasswordFromStandardInput) {
    // The password comes through std::cin's buffer here, and the terminal path is the next test's.
    if (::isatty(STDIN_FILENO))
        GTEST_SKIP() << "standard input is a terminal";
    // Unsetting the variable, rather than setting it empty, makes the CLI read the password.
    m_home.Env().Set("ZENTAVO_PASSWORD", std::nullopt);
    // Only the first line is the password; login succeeds, so the read stops at the first newline.
    std::istringstream typed("pw&=%+ one\nnext line\n");
    std::streambuf* const saved = std::cin.rdbuf(typed.rdbuf());
    const test::CliResult login = test::RunCommand({"account", "login", "player"});
    // std::cin's buffer is put back before any assertion can end the test with it still swapped.
    std::cin.rdbuf(saved);
    EXPECT_EQ(login.code, cli::kExitOk) << login.err;
    EXPECT_EQ(login.out, "player\n");
}

TEST_F(CliAccountTest, PasswordFromATerminalIsNotEchoed) {
    int master = -1;
    int slave = -1;
    // The pty's slave end becomes descriptor 0, so the CLI sees a terminal; the original
    // descriptor is saved for restoring.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int savedStdin = ::dup(STDIN_FILENO);
    ASSERT_GE(::dup2(slave, STDIN_FILENO), 0);
    // Clears end-of-file and error flags left on both stream layers by earlier reads of standard
    // input.
    std::cin.clear();
    ::clearerr(stdin);
    m_home.Env().Set("ZENTAVO_PASSWORD", std::nullopt);

    test::CliResult login{};
    // The CLI blocks reading the terminal, so it runs on its own thread while this one types.
    std::thread cli([&login] { login = test::RunCommand({"account", "login", "player"}); });
    // Type only once echo is off: the switch flushes input typed before it.
    termios mode{};
    bool echoOff = false;
    // Polls up to 5000 times at 1 ms, about five seconds, for ECHO to go off.
    for (int i = 0; i < 5000 && !echoOff; ++i) {
        ::tcgetattr(slave, &mode);
        echoOff = (mode.c_lflag & ECHO) == 0;
        if (!echoOff)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string typed = "pw&=%+ one\n";
    // Writing to the master end is what the terminal receives as typed input.
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    cli.join();
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);

    EXPECT_TRUE(echoOff);
    ::tcgetattr(slave, &mode);
    // After the CLI returns, echo is on again on the slave end.
    EXPECT_NE(mode.c_lflag & ECHO, 0u); // the terminal is as it was
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[256];
    // The read is non-blocking, so it returns at once with whatever the terminal echoed, or -1
    // when nothing was, which the n > 0 check turns into an empty string.
    const ssize_t n = ::read(master, echoed, sizeof(echoed));
    EXPECT_EQ(std::string(echoed, n > 0 ? static_cast<std::size_t>(n) : 0).find("pw&"),
              std::string::npos);
    EXPECT_EQ(login.code, cli::kExitOk) << login.err;
    EXPECT_EQ(login.out, "player\n");
    ::close(master);
    ::close(slave);
}

} // namespace
} // namespace zentavo
