#include "cli/CloudCommandSession.h"

#include <ostream>

#include "platform/BuildSettings.h"

namespace zentavo::cli {

CloudCommandSession::CloudCommandSession()
    : m_context(AppFolders::DefaultFolders()),
      m_account(m_context.GetConfigIni(), CloudHosts::FromBuildSettings(),
                platform::GetBuildSetting(platform::BuildSetting::ConsumerKey),
                platform::GetBuildSetting(platform::BuildSetting::ConsumerSecret)),
      m_storage(m_account.GetClient()) {}

bool CloudCommandSession::RequireLogin(std::ostream& err) {
    if (m_account.HasStoredToken())
        return true;
    err << "zentavo-cli: nobody is logged in (zentavo-cli account login USER)\n";
    return false;
}

void CloudCommandSession::ReportListingRefusal(std::ostream& err) {
    const std::string refusal = m_account.GetClient().ListingRefusal();
    if (!refusal.empty())
        err << "zentavo-cli: " << refusal << "\n";
}

} // namespace zentavo::cli
