#pragma once

#include <string>

namespace zentavo::ui {

// The web addresses the main window shows or opens.
enum class Link { NewsPage, LogPage, DatabaseSite, GameZone, Forum, VelkinSite };

// The address of `link` as the build and the environment set it; empty when not configured.
std::string LinkUrl(Link link);

} // namespace zentavo::ui
