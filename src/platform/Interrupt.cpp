#include "platform/Interrupt.h"

#include <signal.h>

#include <csignal>

namespace zentavo::platform {

namespace {

// Written by the handler, read by any thread; a lock-free sig_atomic_t is all a handler may
// touch.
volatile std::sig_atomic_t g_signal = 0;

void Record(int signal) {
    g_signal = signal;
}

} // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = &Record;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the second signal takes the default action and ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() {
    return g_signal;
}

} // namespace zentavo::platform
