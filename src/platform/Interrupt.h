#pragma once

namespace zentavo::platform {

// Ctrl-C and SIGTERM for a command-line process: the first one is only recorded, so that the
// transfer under way stops at its next progress callback and the command unwinds through its
// usual failure path (working files removed, staged changes undone) instead of dying where it
// stands; a second one ends the process at once, as the default action would.
void InstallInterruptHandlers();

// The signal (SIGINT or SIGTERM) that asked the process to stop; 0 when none did.
int InterruptSignal();

inline bool InterruptRequested() {
    return InterruptSignal() != 0;
}

} // namespace zentavo::platform
