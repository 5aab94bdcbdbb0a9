#pragma once

// Timing of child processes for the side-by-side benchmarks: every run is a separate
// process, so wall time and peak resident memory (ru_maxrss of that child alone, from
// wait4) compare like with like.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zentavo::bench {

using Env = std::vector<std::pair<std::string, std::string>>;

// The best time, every time and the highest peak of the repetitions of one side.
struct Measure {
    double seconds = 1e300;
    long peakKb = 0;
    std::vector<double> runs;

    void Keep(double runSeconds, long runPeakKb);
    // The median of the runs (0 without any).
    double Median() const;
};

struct ChildSetup {
    std::filesystem::path cwd; // empty: the benchmark's own
    Env env;                   // added to the child's environment
    bool silent = false;       // stdout and stderr to /dev/null
};

// Runs args (args[0] looked up on PATH) as a child and waits for it; its wall time and peak
// resident memory go to `seconds` and `peakKb`. True when it exited with status 0.
bool RunChild(const std::vector<std::string>& args, const ChildSetup& setup, double& seconds,
              long& peakKb);

// The same, kept in `m`.
bool RunChild(const std::vector<std::string>& args, const ChildSetup& setup, Measure& m);

} // namespace zentavo::bench
