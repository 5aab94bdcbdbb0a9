#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/AddonEntry.h"

namespace zentavo::addons {

// The most bytes of a mirror's Config.ini read. The real one lists a few hundred add-ons with
// their files in well under a megabyte; this leaves room for many times that while a broken or
// hostile mirror cannot make the parse take more than a few hundred megabytes.
constexpr std::uint64_t kMostConfigIniBytes = 16 << 20;

// A mirror's Config.ini, parsed: the catalog lines of [interface], the paths of [DeleteFile]
// and each add-on's file list. Section and key names match regardless of letter case; the key
// "num" (exact case) counts nothing and is skipped everywhere.
class AddonConfig {
public:
    // Decodes the downloaded bytes as the game's text (platform::DecodeGameText: a stray byte
    // is replaced, never fatal) and parses them. nullopt when the text does not parse.
    static std::optional<AddonConfig> Parse(std::string_view bytes);
    // Parses text that is already UTF-8.
    static std::optional<AddonConfig> ParseText(std::string_view utf8);

    AddonConfig(AddonConfig&&) noexcept;
    AddonConfig& operator=(AddonConfig&&) noexcept;
    ~AddonConfig();

    // One entry per [interface] line whose value has exactly four "/"-separated fields
    // (version/title/description/author), in the file's order; state None.
    std::vector<AddonEntry> CatalogEntries() const;
    // The values of [DeleteFile], in the file's order.
    std::vector<std::string> DeleteList() const;
    // The values of the section named like the add-on (case ignored), in the file's order.
    std::vector<std::string> FilesOf(const std::string& addon) const;

private:
    AddonConfig();
    // The section's keys in the file's order, without "num".
    std::vector<std::string> KeysOf(const char* section) const;
    std::vector<std::string> ValuesOf(const char* section) const;

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The version of a catalog line: a leading decimal number (white space, sign, digits,
// fraction, exponent), trailing text ignored; 0 when there is none.
double LeadingNumber(std::string_view text);

// The version of an info.ini: the whole value must be a decimal number of at most 63 bytes;
// anything else is 0.
double WholeNumber(std::string_view text);

} // namespace zentavo::addons
