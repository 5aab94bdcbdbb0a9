#pragma once

#include <optional>
#include <string_view>

namespace zentavo::platform {

// A release version as update.xml, the signed filelist.xml and the updater's version= write
// it: decimal digits with an optional fraction ("3", "3.05"), spaces around it allowed. Nothing
// else is a version: no sign, exponent, hex, "inf" or "nan", no trailing text ("3.05abc"), and
// no number beyond what a float holds. nullopt for anything that is not a version.
std::optional<double> ParseReleaseVersion(std::string_view text);

// The one rule for "newer", used by the window's check and by the updater alike: the published
// version, rounded to single precision, is greater than the running one. So "3.04" published is
// not newer than 3.04 running (its float lies just below). A text that is no version is never
// newer.
bool IsNewerRelease(std::string_view published, double running);

// Whether two texts are versions naming the same release (equal in single precision).
bool IsSameRelease(std::string_view a, std::string_view b);

} // namespace zentavo::platform
