#include "saves/InterfaceList.h"

#include <pugixml.hpp>

#include <sstream>

#include "platform/Codec.h"

namespace zentavo {

namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// GBK for the text; a character without a GBK form becomes "?", as the system's default
// character does on Windows, so one odd character never costs the whole file.
std::string ToGbkReplacing(std::string_view utf8) {
    if (auto whole = platform::Utf8ToGbk(utf8))
        return *whole;
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t len =
            std::min(SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const auto piece = platform::Utf8ToGbk(utf8.substr(i, len));
        out += piece ? *piece : std::string("?");
        i += len;
    }
    return out;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

std::string BuildInterfaceXml(const std::vector<SingleAddon>& packed) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("interface");
    for (const auto& addon : packed) {
        pugi::xml_node node = root.append_child("addon");
        node.append_attribute("name").set_value(addon.title.c_str());
        node.append_attribute("desc").set_value(addon.desc.c_str());
    }
    // pugixml writes the bare declaration itself; a text-mode stream on Windows turns
    // every line end into CR LF.
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return ToGbkReplacing(WithCrLf(out.str()));
}

std::vector<SavedAddon> ParseInterfaceXml(std::string_view bytes) {
    std::vector<SavedAddon> addons;
    const std::string text = platform::DecodeGameText(bytes);
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return addons;
    // A character reference names any number; pugixml writes those that are no character
    // (surrogates, beyond U+10FFFF) as bytes that are not UTF-8, and they are replaced here.
    for (pugi::xml_node node : doc.child("interface").children("addon"))
        addons.push_back({platform::Utf8Replacing(node.attribute("name").as_string("")),
                          platform::Utf8Replacing(node.attribute("desc").as_string(""))});
    return addons;
}

} // namespace zentavo
