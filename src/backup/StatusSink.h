#pragma once

#include <string>

namespace zentavo {

// Where an operation of the backup and add-on save dialogs reports the texts it shows to the
// player (UTF-8). The dialogs put them in their status label, the command line prints them.
// Called on the thread that runs the operation.
class IStatusSink {
public:
    virtual void SetStatus(const std::string& utf8) = 0;

protected:
    ~IStatusSink() = default;
};

} // namespace zentavo
