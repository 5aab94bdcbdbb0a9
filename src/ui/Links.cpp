#include "ui/Links.h"

#include <cstdlib>

#include "platform/BuildSettings.h"

namespace zentavo::ui {

namespace {

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string LinkUrl(Link link) {
    switch (link) {
    case Link::NewsPage:
        return platform::GetBuildSetting(platform::BuildSetting::NewsUrl);
    case Link::LogPage:
        return FromEnvironment("ZENTAVO_LOG_URL");
    case Link::DatabaseSite:
        return FromEnvironment("ZENTAVO_DATABASE_URL");
    case Link::GameZone:
        return FromEnvironment("ZENTAVO_GAMEZONE_URL");
    case Link::Forum:
        return FromEnvironment("ZENTAVO_FORUM_URL");
    case Link::VelkinSite:
        return FromEnvironment("ZENTAVO_VELKIN_URL");
    }
    return {};
}

} // namespace zentavo::ui
