/*
 * Runs the command-line account verbs: login, logout and status. Login and status open a
 * CloudCommandSession, point the account's notifications at a local Reports object, run an account
 * worker on this thread, then detach and read the last message received to choose the output and
 * exit code. Login checks the name and reads a password before it starts the worker. Logout only
 * clears the stored token and writes it back. Status runs the startup login check and tells an
 * unreachable service apart from nobody being logged in.
 */
#include "cli/AccountCommands.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "cli/Cli.h"
#include "cli/CloudCommandSession.h"
#include "cli/CommandOptions.h"
#include "cloud/CloudReply.h"
#include "platform/Printable.h"

namespace zentavo::cli {

using platform::Printable;

namespace {

// Keeps the last report of the account's workers; they run on this thread here, so every
// message arrives synchronously inside the worker call.
class Reports final : public INotifyTarget {
public:
    // Every message overwrites last, so only the final report counts. wParam is read as a C string
    // only for WM_LOGIN_OK (the user name) and WM_LOGIN_FAIL (the reason). A null wParam leaves
    // the earlier text in place.
    std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t) override {
        last = msg;
        const auto* text = reinterpret_cast<const char*>(wParam);
        if (msg == WM_LOGIN_OK && text != nullptr)
            userName = text;
        if (msg == WM_LOGIN_FAIL && text != nullptr)
            reason = text;
        return 0;
    }

    unsigned last = 0;
    std::string userName;
    std::string reason;
};

std::string ReadLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    // Drops a trailing carriage return, so input with "\r\n" line ends never puts '\r' into a name
    // or password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// ZENTAVO_PASSWORD for scripts; else standard input, without echo when it is a terminal.
std::string ReadPassword(std::ostream& err) {
    // A variable that is set but empty is returned as "", and Login then rejects it as an empty
    // password; it does not fall back to stdin.
    if (const char* fromEnv = std::getenv("ZENTAVO_PASSWORD"))
        return fromEnv;
    if (!::isatty(STDIN_FILENO))
        return ReadLine(std::cin);
    termios saved{};
    // When the terminal settings cannot be read, the password is still read, but with echo left
    // on.
    const bool canHide = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        // Only ECHO is cleared; line mode stays on, so getline still ends when Enter is pressed.
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    // The prompt goes to err, so out carries only the logged-in name.
    err << "密码：" << std::flush;
    const std::string password = ReadLine(std::cin);
    // Puts back the saved settings. TCSAFLUSH also drops any input typed but not yet read.
    if (canHide)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter key was not echoed, so the line is ended here.
    err << "\n";
    return password;
}

int Login(const std::string& userName, std::ostream& out, std::ostream& err) {
    if (userName.empty()) {
        err << "账号不能为空。\n";
        return kExitUsage;
    }
    // The name is checked before the prompt, so a bad name never asks for a password.
    if (!cloud::IsPlausibleAccountName(userName)) {
        err << kBadAccountNameText << "\n";
        return kExitUsage;
    }
    const std::string password = ReadPassword(err);
    if (password.empty()) {
        err << "密码不能为空。\n";
        return kExitUsage;
    }
    CloudCommandSession session;
    CloudAccount& account = session.Account();
    Reports reports;
    account.SetNotifyWindow(&reports);
    // No dialog has to close first, so the account name is asked for at once.
    account.SetSecondReportDelay(std::chrono::milliseconds(0));
    account.SetLoginCredentials(userName, password);
    CloudAccount::LoginWorker(&account);
    // Detached before reports, which is declared after the session and so is destroyed before it.
    account.SetNotifyWindow(nullptr);
    if (reports.last == WM_LOGIN_FAIL) {
        err << Printable(reports.reason) << "\n";
        return kExitFailed;
    }
    // A worker that ends without a login report (last is still 0) fails with no message.
    if (reports.last != WM_LOGIN_OK)
        return kExitFailed;
    // The name comes from the service.
    out << Printable(reports.userName.empty() ? userName : reports.userName) << "\n";
    return kExitOk;
}

// A command-line run keeps no session to end, so logging out here means not logging in
// again by itself: the stored pair is erased from the file.
int Logout(std::ostream& err) {
    CloudCommandSession session;
    // Clearing the token only changes memory; SaveToken writes it to the settings file named in
    // the error message.
    session.Account().ClearToken();
    if (!session.Account().SaveToken()) {
        err << "zentavo-cli: cannot write "
            << Printable(session.Context().GetConfigIni().File().string()) << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

int Status(std::ostream& out, std::ostream& err) {
    CloudCommandSession session;
    CloudAccount& account = session.Account();
    Reports reports;
    account.SetNotifyWindow(&reports);
    // Sends WM_LOGIN_OK, with the name, only when the stored login is accepted.
    CloudAccount::StartupLoginCheck(&account);
    account.SetNotifyWindow(nullptr);
    if (reports.last == WM_LOGIN_OK) {
        out << Printable(reports.userName) << "\n";
        return kExitOk;
    }
    // An unreachable service still fails the command, but the message says the token is kept,
    // unlike the plain "nobody" case.
    if (account.LastLoginCheck() == CloudAccount::LoginCheck::Unreachable) {
        err << "zentavo-cli: the cloud service could not be reached; the stored login is kept "
               "and checked again next time\n";
        return kExitFailed;
    }
    err << "nobody is logged in\n";
    return kExitFailed;
}

void PrintUsage(std::ostream& err) {
    err << "usage: zentavo-cli account login USER   (password from ZENTAVO_PASSWORD or stdin)\n"
           "       zentavo-cli account logout\n"
           "       zentavo-cli account status\n";
}

} // namespace

// Argument counts must match exactly: "login" with no user, or "status extra", falls through to
// the usage text and kExitUsage. Help goes to out and succeeds.
int RunAccount(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (AsksForHelp(args)) {
        PrintUsage(out);
        return kExitOk;
    }
    if (args.size() == 2 && args[0] == "login")
        return Login(args[1], out, err);
    if (args.size() == 1 && args[0] == "logout")
        return Logout(err);
    if (args.size() == 1 && args[0] == "status")
        return Status(out, err);
    PrintUsage(err);
    return kExitUsage;
}

} // namespace zentavo::cli
