#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zentavo {
class IXFerinfo;
}

namespace zentavo::ui {

// The updater the program writes into its working directory and starts (no ".exe" here).
inline constexpr const char* kUpdaterFileName = "Update";
inline constexpr const char* kUpdateQuestion = "检测到最新版本，是否升级？";

// What update.xml says about the version it publishes.
enum class PublishedVersion {
    Unknown,  // not fetched, not XML, or without /Update/Setting/Version: nothing is done
    Newer,    // an update is offered
    NotNewer, // a left-over updater is removed
};

// Reads /Update/Setting/Version of the description and compares it with `programVersion` by
// the updater's own rule (platform/ReleaseVersion.h): a text that is no version ("3.05abc",
// "1e39", "nan", empty) is not newer; 3.04 published is not newer than 3.04.
PublishedVersion ComparePublishedVersion(std::string_view updateXml, double programVersion);

// Fetches `<baseUrl>update.xml` and compares (nothing configured or a failed fetch: Unknown).
// The description is small; a body beyond 1 MB is cut off as a failure. `stop` (may be null)
// ends the transfer when it returns non-zero.
PublishedVersion CheckPublishedVersion(const std::string& baseUrl, double programVersion,
                                       IXFerinfo* stop);

// The carried updater's own bytes (the build puts the updater it made into the program).
// Empty when the program carries none.
QByteArray CarriedUpdaterBytes();
// Test seam: while not null, CarriedUpdaterBytes returns these bytes instead.
void SetCarriedUpdaterForTesting(const QByteArray* bytes);

// True when `file` is an updater this program wrote: the carried updater's text
// "请从主程序启动本更新程序。" is in it. A file of the same name that the player keeps in the
// folder is neither replaced nor deleted.
bool IsOurUpdater(const std::filesystem::path& file);

// Removes a left-over updater from `folder` (only one of ours).
void RemoveLeftOverUpdater(const std::filesystem::path& folder);

// Writes the carried updater as `<folder>/Update`, executable, replacing an earlier one of
// ours. False (nothing written) when there is no carried updater, the player has a file of
// that name of his own, or it cannot be written.
bool WriteUpdater(const std::filesystem::path& folder, std::string* error = nullptr);

// The updater's arguments: "url=<baseUrl>update.xml" and "version=<%.2f of the version>".
QStringList UpdaterArguments(const std::string& baseUrl, double programVersion);

// True when the current user may replace files in the program's folder (a per-user install);
// a system-wide one belongs to the package manager and is not offered updates: a folder the
// user cannot write, or one below /usr, /bin, /sbin or /opt (a package's, even for root).
bool ProgramFolderWritable(const std::filesystem::path& folder);

} // namespace zentavo::ui
