#pragma once

#include <cstdint>

namespace zentavo {

constexpr unsigned WM_USER = 0x0400;

// The receiver of a worker's reports (the window, a dialog, the command line). Send is
// synchronous: it returns once the receiver has handled the message, so a text pointer in
// wParam (a NUL-terminated UTF-8 string) need only live for the duration of the call.
class INotifyTarget {
public:
    virtual std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;

protected:
    ~INotifyTarget() = default;
};

} // namespace zentavo
