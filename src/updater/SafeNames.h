#pragma once

#include <string>
#include <string_view>

namespace zentavo::updater {

// The folder below the updated program's folder that downloads are staged in.
inline constexpr const char* kStagingFolderName = "update";
inline constexpr const char* kStagingSuffix = ".updatetmp";

// A name from the update host that may become a path below the program's folder: parts of
// [A-Za-z0-9._-] joined by single "/", none of them empty, "." or "..", none starting with
// "-" (it would read as an option), no absolute path, and not inside the staging folder.
bool IsSafeRelativeName(std::string_view name);

} // namespace zentavo::updater
