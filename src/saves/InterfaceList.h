#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "saves/SingleAddonScan.h"

namespace zentavo {

// One "addon" element of the saved list file Interface.xml.
struct SavedAddon {
    std::string name; // the add-on's title
    std::string desc;
};

// The bytes of Interface.xml for the packed add-ons, as the game's world expects them:
// `<?xml version="1.0"?>`, root "interface" with one "addon" element per add-on (attributes
// name = title and desc), one element per line indented by tabs, CR LF line ends, GBK,
// no byte-order mark and no encoding attribute. A character GBK lacks is written as "?".
std::string BuildInterfaceXml(const std::vector<SingleAddon>& packed);

// The "addon" children of the root "interface", in document order; missing attributes give
// empty texts. GBK bytes, or UTF-8 after a byte-order mark. Empty when the text does not
// decode or parse.
std::vector<SavedAddon> ParseInterfaceXml(std::string_view bytes);

} // namespace zentavo
