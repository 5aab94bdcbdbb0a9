#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "backup/RestoreUndo.h"
#include "backup/SafeUnpack.h"
#include "backup/StatusSink.h"
#include "cli/CloudCommandSession.h"
#include "net/XferInfo.h"

namespace zentavo::cli {

// `backup scan`, `backup upload ACCOUNT REGION SERVER ROLE`, `backup list [--json]`,
// `backup restore NAME [--version TIME]`, `backup history NAME [--json]`,
// `backup delete NAME` (arguments after "backup").
int RunBackup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Says on the error stream what the recovery of an interrupted restore into `destination`
// did (which way it went), when it did anything. A busy game folder is left to the
// operation that holds it.
void ReportRecovery(RecoveryResult result, const std::filesystem::path& destination,
                    std::ostream& err);

// Settles every interrupted restore into the game folders of both editions (userdata and
// Interface) and reports each; run before every command that reads or starts the game.
void SettleInterruptedRestores(std::ostream& err);

// False, with a message, while a restore into `folder` is still unsettled (another Zentavo
// process holds the game folder, or files could not be put back): its files may be half old
// and half new, so nothing may read them or start the game on them.
bool RestoreSettled(const std::filesystem::path& folder, std::ostream& err);

// Says how an undo of a restore went and gives the exit code; `nothingKept` names what had
// no snapshot to put back.
int ReportUndo(UndoResult result, const std::string& nothingKept, const std::string& why,
               std::ostream& err);

// The command line's words for a restore refused because the game folder is in use.
inline constexpr const char* kGameFolderBusyMessage =
    "zentavo-cli: another Zentavo operation is using this game folder; try again when it has "
    "finished\n";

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
