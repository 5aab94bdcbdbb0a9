#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "Standin.h"
#include "TempDir.h"
#include "cli/Cli.h"

namespace zentavo {
namespace {

class CliAccountTest : public ::testing::Test {
protected:
    CliAccountTest() : m_standin(Options(m_data)) {}

    static test::StandinServer::Options Options(const test::TempDir& data) {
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

TEST_F(CliAccountTest, WrongPasswordFailsWithTheServiceText) {
    m_home.Env().Set("ZENTAVO_PASSWORD", "wrong");
    const test::CliResult login = test::RunCommand({"account", "login", "player"});
    EXPECT_EQ(login.code, cli::kExitFailed);
    EXPECT_EQ(login.out, "");
    EXPECT_EQ(login.err, "账号或密码错误\n");
}

TEST_F(CliAccountTest, PasswordFromStandardInput) {
    if (::isatty(STDIN_FILENO))
        GTEST_SKIP() << "standard input is a terminal";
    m_home.Env().Set("ZENTAVO_PASSWORD", std::nullopt);
    std::istringstream typed("pw&=%+ one\nnext line\n");
    std::streambuf* const saved = std::cin.rdbuf(typed.rdbuf());
    const test::CliResult login = test::RunCommand({"account", "login", "player"});
    std::cin.rdbuf(saved);
    EXPECT_EQ(login.code, cli::kExitOk) << login.err;
    EXPECT_EQ(login.out, "player\n");
}

TEST_F(CliAccountTest, PasswordFromATerminalIsNotEchoed) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int savedStdin = ::dup(STDIN_FILENO);
    ASSERT_GE(::dup2(slave, STDIN_FILENO), 0);
    std::cin.clear();
    ::clearerr(stdin);
    m_home.Env().Set("ZENTAVO_PASSWORD", std::nullopt);

    test::CliResult login{};
    std::thread cli([&login] { login = test::RunCommand({"account", "login", "player"}); });
    // Type only once echo is off: the switch flushes input typed before it.
    termios mode{};
    bool echoOff = false;
    for (int i = 0; i < 5000 && !echoOff; ++i) {
        ::tcgetattr(slave, &mode);
        echoOff = (mode.c_lflag & ECHO) == 0;
        if (!echoOff)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string typed = "pw&=%+ one\n";
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    cli.join();
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);

    EXPECT_TRUE(echoOff);
    ::tcgetattr(slave, &mode);
    EXPECT_NE(mode.c_lflag & ECHO, 0u); // the terminal is as it was
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[256];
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
