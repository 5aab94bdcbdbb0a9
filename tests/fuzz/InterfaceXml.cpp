// The saved list Interface.xml: read from any bytes, and written back. What was read and can
// be written in the game's code page reads back the same from what is written.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "platform/Codec.h"
#include "saves/InterfaceList.h"

using namespace zentavo;
using zentavo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<SavedAddon> read = ParseInterfaceXml(fuzz::AsText(data, size));

    std::vector<SingleAddon> packed;
    bool representable = true;
    for (const auto& addon : read) {
        Require(platform::IsValidUtf8(addon.name) && platform::IsValidUtf8(addon.desc),
                "texts read are UTF-8");
        representable = representable && platform::Utf8ToGbk(addon.name).has_value() &&
                        platform::Utf8ToGbk(addon.desc).has_value();
        packed.push_back({"folder", addon.name, addon.desc});
    }
    const std::vector<SavedAddon> again = ParseInterfaceXml(BuildInterfaceXml(packed));
    Require(again.size() == read.size(), "every add-on written reads back");
    if (!representable)
        return 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        Require(again[i].name == read[i].name && again[i].desc == read[i].desc,
                "an add-on reads back as it was written");
    }
    return 0;
}
