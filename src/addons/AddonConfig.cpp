/*
 * Reads a mirror's Config.ini. The bytes are decoded to UTF-8 and loaded into a SimpleIni document
 * held behind Impl, which is then queried section by section. KeysOf returns a section's keys in
 * load order, leaving out the count key, and ValuesOf looks up their values. CatalogEntries splits
 * each [interface] value on "/" and keeps only lines with four fields. The version numbers go
 * through ParseDecimal, which needs a digit, or a point then a digit, before from_chars runs.
 */
#include "addons/AddonConfig.h"

#include <SimpleIni.h>

#include <cctype>
#include <charconv>

#include "platform/Codec.h"

namespace zentavo::addons {

namespace {

constexpr const char* kInterfaceSection = "interface";
constexpr const char* kDeleteSection = "DeleteFile";
constexpr std::string_view kCountKey = "num";

// Every "/" starts a new field, empty ones included: "1.2/A//B" gives "1.2", "A", "" and "B". An
// empty value gives one empty field.
std::vector<std::string> SplitFields(std::string_view value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = value.find('/', start);
        fields.emplace_back(value.substr(start, end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// A decimal number at the start of `text` (after the sign); `end` gets where it stopped.
std::optional<double> ParseDecimal(std::string_view text, std::size_t& end) {
    std::size_t at = 0;
    bool negative = false;
    // The sign is taken here because from_chars refuses a leading "+".
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // from_chars would also take "inf", "nan" and the like; only digits start a number here.
    const bool digitNext = at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
    const bool pointDigit = at + 1 < text.size() && text[at] == '.' &&
                            std::isdigit(static_cast<unsigned char>(text[at + 1]));
    if (!digitNext && !pointDigit)
        return std::nullopt;
    double value = 0;
    // On result_out_of_range, from_chars leaves `value` unmodified at 0, but `end` still moves
    // past the digits.
    const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (ec != std::errc() && ec != std::errc::result_out_of_range)
        return std::nullopt;
    // `end` counts from the start of `text`, sign included.
    end = static_cast<std::size_t>(ptr - text.data());
    return negative ? -value : value;
}

} // namespace

struct AddonConfig::Impl {
    Impl() {
        ini.SetUnicode(true);
        // With multi-key off, a repeated key keeps a single value.
        ini.SetMultiKey(false);
        ini.SetMultiLine(false);
    }
    CSimpleIniA ini;
};

AddonConfig::AddonConfig() : m_impl(std::make_unique<Impl>()) {}
AddonConfig::AddonConfig(AddonConfig&&) noexcept = default;
AddonConfig& AddonConfig::operator=(AddonConfig&&) noexcept = default;
AddonConfig::~AddonConfig() = default;

std::optional<AddonConfig> AddonConfig::Parse(std::string_view bytes) {
    return ParseText(platform::DecodeGameText(bytes));
}

std::optional<AddonConfig> AddonConfig::ParseText(std::string_view utf8) {
    AddonConfig config;
    // LoadData reports failure as a negative SI_Error.
    if (config.m_impl->ini.LoadData(utf8.data(), utf8.size()) < 0)
        return std::nullopt;
    return config;
}

std::vector<std::string> AddonConfig::KeysOf(const char* section) const {
    std::vector<std::string> names;
    CSimpleIniA::TNamesDepend keys;
    if (!m_impl->ini.GetAllKeys(section, keys))
        return names;
    // GetAllKeys does not return file order, so the keys are re-sorted by load order.
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    for (const auto& key : keys) {
        // The comparison is exact, so a key "NUM" is kept.
        if (std::string_view(key.pItem) != kCountKey)
            names.emplace_back(key.pItem);
    }
    return names;
}

std::vector<std::string> AddonConfig::ValuesOf(const char* section) const {
    std::vector<std::string> values;
    for (const auto& key : KeysOf(section))
        values.emplace_back(m_impl->ini.GetValue(section, key.c_str(), ""));
    return values;
}

std::vector<AddonEntry> AddonConfig::CatalogEntries() const {
    std::vector<AddonEntry> entries;
    for (const auto& key : KeysOf(kInterfaceSection)) {
        const auto fields = SplitFields(m_impl->ini.GetValue(kInterfaceSection, key.c_str(), ""));
        // Lines with fewer or more than four fields are dropped silently.
        if (fields.size() != 4)
            continue;
        AddonEntry entry;
        entry.name = key;
        entry.version = LeadingNumber(fields[0]);
        entry.title = fields[1];
        entry.description = fields[2];
        entry.author = fields[3];
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> AddonConfig::DeleteList() const {
    return ValuesOf(kDeleteSection);
}

std::vector<std::string> AddonConfig::FilesOf(const std::string& addon) const {
    return ValuesOf(addon.c_str());
}

double LeadingNumber(std::string_view text) {
    std::size_t start = 0;
    // Leading blanks are skipped, but " v2" still gives 0 because "v" is no digit.
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    std::size_t end = 0;
    return ParseDecimal(text.substr(start), end).value_or(0.0);
}

double WholeNumber(std::string_view text) {
    if (text.size() > 63)
        return 0;
    std::size_t end = 0;
    const auto value = ParseDecimal(text, end);
    // "1.5" gives 1.5. "1.5a" stops with `end` at 3, short of the size 4, so it gives 0.
    return value && end == text.size() ? *value : 0.0;
}

} // namespace zentavo::addons
