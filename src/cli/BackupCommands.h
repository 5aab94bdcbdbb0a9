#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "addons/UpdateManager.h"
#include "backup/CloudClientStorage.h"
#include "backup/StatusSink.h"
#include "cloud/CloudAccount.h"
#include "net/XferInfo.h"

namespace zentavo::cli {

// `backup scan`, `backup upload ACCOUNT REGION SERVER ROLE`, `backup list [--json]`,
// `backup restore NAME`, `backup delete NAME` (arguments after "backup").
int RunBackup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What the backup and add-on save commands share: the add-on manager (game folders, staging
// folder, catalog) and the account over the program's own Zentavo.ini.
class CloudCommandSession {
public:
    CloudCommandSession();
    CUpdateManager& Manager() { return m_manager; }
    ICloudStorage& Storage() { return m_storage; }
    // The commands that reach the cloud need a stored login, as the dialogs need a signed-in
    // account; false (and a message) without one.
    bool RequireLogin(std::ostream& err);

private:
    CUpdateManager m_manager;
    CloudAccount m_account;
    CloudClientStorage m_storage;
};

// Status texts and transfer progress as lines on the error stream.
class ConsoleReporter final : public IStatusSink, public IXFerinfo {
public:
    explicit ConsoleReporter(std::ostream& err) : m_err(err) {}
    void SetStatus(const std::string& utf8) override;
    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                   std::int64_t ulNow) override;

private:
    std::ostream& m_err;
    int m_lastPercent = -1;
};

} // namespace zentavo::cli
