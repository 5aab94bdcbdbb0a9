#pragma once

#include <cstdint>
#include <string>

namespace zentavo {

// One entry of a listing of the application's cloud folder. All text is UTF-8.
struct CloudEntry {
    std::string name;
    std::string modifyTime; // as the service wrote it, uninterpreted
    std::string type;       // as the service wrote it, uninterpreted
    std::string path;       // the listed path, "/", the name: "/1.zip" in the folder itself
    std::uint64_t size = 0; // the service's size in bytes; 0 when it sent none
};

} // namespace zentavo
