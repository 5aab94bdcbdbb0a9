#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "backup/StatusSink.h"
#include "cli/CloudCommandSession.h"
#include "net/XferInfo.h"

namespace zentavo::cli {

// `backup scan`, `backup upload ACCOUNT REGION SERVER ROLE`, `backup list [--json]`,
// `backup restore NAME`, `backup delete NAME` (arguments after "backup").
int RunBackup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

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
