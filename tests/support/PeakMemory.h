#pragma once

namespace zentavo::test {

// Sets the process's peak resident memory back to what is resident now (where the kernel
// allows it; otherwise the peak so far stays, which only makes a bound stricter).
void ResetPeakMemory();

// The process's peak resident memory (VmHWM) in KB; -1 when it cannot be read.
long PeakMemoryKb();

// Whether peak memory says anything about our code: under AddressSanitizer freed blocks are
// held back in quarantine and every block carries red zones, so the figures are the
// sanitizer's, and bounds on them are checked in the ordinary build only.
constexpr bool kPeakMemoryMeaningful =
#ifdef ZENTAVO_SANITIZED_BUILD
    false;
#else
    true;
#endif

} // namespace zentavo::test
