#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentavo::cloud {

// The two searches of the authorisation flow, written out by hand with the exact meaning of
// the ECMAScript patterns below: std::regex recurses once per character and overflows the
// stack on a long line of a page that comes from the network.

// The digits of the first `"s" value="(\d+)"` in the page.
std::optional<std::string> FindFormNumber(std::string_view page);

// The group of the first match of `<label><strong>(.+)</strong>`: "." stops at a line break
// and the group is greedy, so it runs to the last </strong> of its line.
std::optional<std::string> FindStrongText(std::string_view reply, std::string_view label);

} // namespace zentavo::cloud
