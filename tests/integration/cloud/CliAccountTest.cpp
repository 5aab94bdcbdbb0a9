#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <sstream>

#include "Standin.h"
#include "TempDir.h"
#include "cli/Cli.h"

namespace zentavo {
namespace {

struct CliRun {
    int code;
    std::string out;
    std::string err;
};

CliRun RunCli(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::RunCli(args, out, err);
    return {code, out.str(), err.str()};
}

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
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.code, cli::kExitUsage) << args.back();
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
    m_home.Env().Set("ZENTAVO_PASSWORD", "");
    const CliRun empty = RunCli({"account", "login", "player"});
    EXPECT_EQ(empty.code, cli::kExitUsage);
    EXPECT_EQ(empty.err, "密码不能为空。\n");
}

TEST_F(CliAccountTest, LoginStatusLogout) {
    CliRun status = RunCli({"account", "status"});
    EXPECT_EQ(status.code, cli::kExitFailed);
    EXPECT_EQ(status.out, "");
    EXPECT_NE(status.err.find("nobody is logged in"), std::string::npos);

    const CliRun login = RunCli({"account", "login", "player"});
    EXPECT_EQ(login.code, cli::kExitOk) << login.err;
    EXPECT_EQ(login.out, "player\n");
    // The password is never shown nor written.
    EXPECT_EQ(login.err.find("pw&"), std::string::npos);
    const std::string ini = test::ReadAll(m_home.Documents() / "Zentavo" / "Zentavo.ini");
    EXPECT_EQ(ini.find("pw&"), std::string::npos);
    EXPECT_NE(ini.find("UserName = player"), std::string::npos);

    status = RunCli({"account", "status"});
    EXPECT_EQ(status.code, cli::kExitOk) << status.err;
    EXPECT_EQ(status.out, "player\n");

    EXPECT_EQ(RunCli({"account", "logout"}).code, cli::kExitOk);
    EXPECT_EQ(RunCli({"account", "status"}).code, cli::kExitFailed);
}

TEST_F(CliAccountTest, WrongPasswordFailsWithTheServiceText) {
    m_home.Env().Set("ZENTAVO_PASSWORD", "wrong");
    const CliRun login = RunCli({"account", "login", "player"});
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
    const CliRun login = RunCli({"account", "login", "player"});
    std::cin.rdbuf(saved);
    EXPECT_EQ(login.code, cli::kExitOk) << login.err;
    EXPECT_EQ(login.out, "player\n");
}

} // namespace
} // namespace zentavo
