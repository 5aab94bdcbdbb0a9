#pragma once

#include <iosfwd>

#include "backup/CloudClientStorage.h"
#include "cloud/CloudAccount.h"
#include "settings/AppContext.h"

namespace zentavo::cli {

// What the account, backup and add-on save commands share: the application context (game
// folders, work folder) and the account over the program's own Zentavo.ini
// (Documents/Zentavo/Zentavo.ini, as the context holds it), made afresh for each command.
class CloudCommandSession {
public:
    CloudCommandSession();
    CAppContext& Context() { return m_context; }
    CloudAccount& Account() { return m_account; }
    ICloudStorage& Storage() { return m_storage; }
    // The commands that reach the cloud need a stored login, as the dialogs need a signed-in
    // account; false (and a message) without one.
    bool RequireLogin(std::ostream& err);
    // After a failed listing of the cloud folder: why the listing was refused, when it was
    // refused for its size (the status lines only say that loading failed).
    void ReportListingRefusal(std::ostream& err);

private:
    CAppContext m_context;
    CloudAccount m_account;
    CloudClientStorage m_storage;
};

} // namespace zentavo::cli
