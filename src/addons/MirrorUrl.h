#pragma once

#include <string>

// Shared by the two ways of installing add-ons (Installer.cpp: the full package,
// InstallFileByFile.cpp: file by file). Internal to src/addons.
namespace zentavo::addons {

// `url` (made from the run's first mirror) on the mirror the run uses now.
inline std::string OnMirror(const std::string& url, const std::string& first,
                            const std::string& now) {
    if (now == first || !url.starts_with(first))
        return url;
    return now + url.substr(first.size());
}

} // namespace zentavo::addons
