/*
 * Checks a name from the update host one slash-separated part at a time before it may become a
 * path below the program's folder.
 */
#include "updater/SafeNames.h"

namespace zentavo::updater {

namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

// Leading, trailing or doubled slashes give an empty part and fail; only the first part is
// compared with the staging name, so "update/x" fails but "lib/update" passes.
bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.size() > 240)
        return false;
    bool first = true;
    while (true) {
        const size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == ".." || part.front() == '-')
            return false;
        for (char c : part) {
            if (!IsNameChar(c))
                return false;
        }
        if (first && part == kStagingFolderName)
            return false;
        first = false;
        if (slash == std::string_view::npos)
            return true;
        name = name.substr(slash + 1);
    }
}

} // namespace zentavo::updater
