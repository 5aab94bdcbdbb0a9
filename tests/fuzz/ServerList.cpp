// ServerList.xml as the add-on manager reads it: any bytes, in any encoding pugixml detects.
// The reader promises nothing about the addresses themselves (the transfer judges them), so
// this harness looks for crashes, hangs and memory faults only.

#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "addons/ServerListReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zentavo::addons::ParseServerList(zentavo::fuzz::AsText(data, size));
    return 0;
}
