// An add-on's info.ini as the catalogue reads it (the installed version) and as the list of
// single add-ons reads it (title and description). The first line of the input is the
// add-on's folder name, the rest the file's bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "addons/Catalog.h"
#include "platform/Codec.h"
#include "saves/SingleAddonScan.h"

using namespace zentavo;
using zentavo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [head, body] = fuzz::SplitFirstLine(fuzz::AsText(data, size));
    const std::string folder(head);

    const double version = addons::InstalledVersion(body, folder);
    Require(!std::isnan(version), "a version is a number");

    std::string title;
    std::string desc;
    ReadAddonInfo(body, folder, title, desc);
    Require(platform::IsValidUtf8(title) && platform::IsValidUtf8(desc),
            "title and description are UTF-8");
    return 0;
}
