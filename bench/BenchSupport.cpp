/*
 * Runs each benchmarked step as a forked child and times it from before fork until wait4 returns,
 * taking the peak resident memory from that child's own rusage. Measure gathers the repetitions of
 * one side. The Measure overload of RunChild keeps every run, failed ones included, before
 * returning whether it succeeded.
 */
#include "BenchSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zentavo::bench {

void Measure::Keep(double runSeconds, long runPeakKb) {
    // seconds starts at 1e300, so the first run always sets the minimum.
    seconds = std::min(seconds, runSeconds);
    peakKb = std::max(peakKb, runPeakKb);
    runs.push_back(runSeconds);
}

double Measure::Median() const {
    if (runs.empty())
        return 0;
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    // Even counts average the middle two: runs 3, 1, 4, 2 sort to 1, 2, 3, 4 and give 2.5.
    return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

bool RunChild(const std::vector<std::string>& args, const ChildSetup& setup, double& seconds,
              long& peakKb) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A child that cannot change folder, silence its output or exec ends with 127 or 126,
        // which the parent reports as false.
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0)
            _exit(127);
        for (const auto& [name, value] : setup.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (setup.silent &&
            (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)))
            _exit(126);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // If wait4 fails, seconds and peakKb are left as they were.
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunChild(const std::vector<std::string>& args, const ChildSetup& setup, Measure& m) {
    double seconds = 0;
    long peakKb = 0;
    const bool ok = RunChild(args, setup, seconds, peakKb);
    m.Keep(seconds, peakKb);
    return ok;
}

} // namespace zentavo::bench
