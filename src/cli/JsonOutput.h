#pragma once

#include <iosfwd>

namespace Json {
class Value;
}

namespace zentavo::cli {

// Prints a command's --json result and a line break: UTF-8 as it is (no \u escapes),
// indented by two spaces, numbers with 15 significant digits (a version 1.1 stays "1.1").
void PrintJson(std::ostream& out, const Json::Value& value);

} // namespace zentavo::cli
