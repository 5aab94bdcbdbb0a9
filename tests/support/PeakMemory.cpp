/*
 * Reads and resets this process's peak resident memory through Linux's /proc files.
 */
#include "PeakMemory.h"

#include <cstring>
#include <fstream>
#include <string>

namespace zentavo::test {

void ResetPeakMemory() {
    // Writing 5 to clear_refs asks the kernel to reset the VmHWM peak.
    std::ofstream("/proc/self/clear_refs") << "5";
}

long PeakMemoryKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    constexpr const char* kField = "VmHWM:";
    while (std::getline(in, line)) {
        // A match only at position 0; stol skips the spaces and stops before "kB".
        if (line.rfind(kField, 0) == 0)
            return std::stol(line.substr(std::strlen(kField)));
    }
    return -1;
}

} // namespace zentavo::test
