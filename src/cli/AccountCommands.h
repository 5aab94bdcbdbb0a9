#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentavo::cli {

// `account login USER`, `account logout`, `account status` (arguments after "account").
int RunAccount(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zentavo::cli
