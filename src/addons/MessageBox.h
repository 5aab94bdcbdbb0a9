#pragma once

#include <string>

namespace zentavo {

// Where the engine shows a message to the user: a message box in the window, a line on
// standard error in the command line. Show returns once the user has seen it (the window's
// box is modal); it may be called on a worker thread.
class IMessageBox {
public:
    virtual void Show(const std::string& text, const std::string& caption) = 0;

protected:
    ~IMessageBox() = default;
};

} // namespace zentavo
