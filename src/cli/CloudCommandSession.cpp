/*
 * Builds, for each command, the context, the account over its config file and a storage over the
 * account's client, and mends interrupted add-on folders; it also prints the login and
 * listing-refusal messages.
 */
#include "cli/CloudCommandSession.h"

#include <ostream>

#include "addons/UpdateManager.h"
#include "platform/BuildSettings.h"

namespace zentavo::cli {

// Members are built in declaration order, so m_account can use m_context's config file and
// m_storage can use the account's client; reordering the fields would hand them unbuilt objects.
CloudCommandSession::CloudCommandSession()
    : m_context(AppFolders::DefaultFolders()),
      m_account(m_context.GetConfigIni(), CloudHosts::FromBuildSettings(),
                platform::GetBuildSetting(platform::BuildSetting::ConsumerKey),
                platform::GetBuildSetting(platform::BuildSetting::ConsumerSecret)),
      m_storage(m_account.GetClient()) {
    // What an add-on operation killed half-way left is mended before any folder is read.
    RecoverAddonFolders(m_context);
}

bool CloudCommandSession::RequireLogin(std::ostream& err) {
    if (m_account.HasStoredToken())
        return true;
    err << "zentavo-cli: nobody is logged in (zentavo-cli account login USER)\n";
    return false;
}

void CloudCommandSession::ReportListingRefusal(std::ostream& err) {
    const std::string refusal = m_account.GetClient().ListingRefusal();
    // An empty refusal means the listing failed for another reason, and nothing is printed.
    if (!refusal.empty())
        err << "zentavo-cli: " << refusal << "\n";
}

} // namespace zentavo::cli
