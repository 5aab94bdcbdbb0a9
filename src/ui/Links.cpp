/*
 * Maps each Link value to its address: two come from their own platform functions and the rest
 * from build settings.
 */
#include "ui/Links.h"

#include "platform/BuildSettings.h"

namespace zentavo::ui {

std::string LinkUrl(Link link) {
    using platform::BuildSetting;
    using platform::GetBuildSetting;
    switch (link) {
    case Link::NewsPage:
        return platform::NewsPageUrl();
    case Link::LogPage:
        return GetBuildSetting(BuildSetting::LogPageUrl);
    case Link::DatabaseSite:
        return platform::DatabaseSiteUrl();
    case Link::GameZone:
        return GetBuildSetting(BuildSetting::GameZoneUrl);
    case Link::Forum:
        return GetBuildSetting(BuildSetting::ForumUrl);
    case Link::VelkinSite:
        return GetBuildSetting(BuildSetting::VelkinSiteUrl);
    }
    // Reached only for a value outside the enumeration, which then gets the same empty address as
    // one that is not configured.
    return {};
}

} // namespace zentavo::ui
