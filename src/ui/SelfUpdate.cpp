#include "ui/SelfUpdate.h"

#include <algorithm>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <pugixml.hpp>

#include "net/HttpClient.h"
#include "net/XferInfo.h"
#include "platform/FileIo.h"
#include "platform/ReleaseVersion.h"
#include "ui/CarriedUpdater.h"

namespace zentavo::ui {

namespace fs = std::filesystem;

namespace {

// The updater is a few megabytes; anything much larger with its name is not ours.
constexpr std::uintmax_t kMaxUpdaterBytes = 64u << 20;
// A description is a few hundred bytes of settings and a change log.
constexpr std::int64_t kMaxDescriptionBytes = 1 << 20;
// Only the updater has this text, its answer to being started by hand.
constexpr std::string_view kUpdaterMark = "请从主程序启动本更新程序。";

const QByteArray* g_carriedForTesting = nullptr;

class DescriptionTransfer final : public IXFerinfo {
public:
    explicit DescriptionTransfer(IXFerinfo* stop) : m_stop(stop) {}
    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                   std::int64_t ulNow) override {
        if (dlTotal > kMaxDescriptionBytes || dlNow > kMaxDescriptionBytes)
            return 1;
        return m_stop ? m_stop->OnXferInfo(dlTotal, dlNow, ulTotal, ulNow) : 0;
    }

private:
    IXFerinfo* m_stop;
};

} // namespace

PublishedVersion ComparePublishedVersion(std::string_view updateXml, double programVersion) {
    pugi::xml_document document;
    if (!document.load_buffer(updateXml.data(), updateXml.size()))
        return PublishedVersion::Unknown;
    const pugi::xpath_node version = document.select_node("/Update/Setting/Version");
    if (!version)
        return PublishedVersion::Unknown;
    // The updater decides with the same rule (platform/ReleaseVersion.h): what it would call
    // up to date is never offered, and what it would install never removes its left-over copy.
    return platform::IsNewerRelease(version.node().text().get(), programVersion)
               ? PublishedVersion::Newer
               : PublishedVersion::NotNewer;
}

PublishedVersion CheckPublishedVersion(const std::string& baseUrl, double programVersion,
                                       IXFerinfo* stop) {
    if (baseUrl.empty())
        return PublishedVersion::Unknown;
    HttpClient http;
    DescriptionTransfer transfer(stop);
    std::string body;
    if (http.Get(baseUrl + "update.xml", body, static_cast<std::uint64_t>(kMaxDescriptionBytes),
                 &transfer) != 0)
        return PublishedVersion::Unknown;
    return ComparePublishedVersion(body, programVersion);
}

QByteArray CarriedUpdaterBytes() {
    if (g_carriedForTesting)
        return *g_carriedForTesting;
    return CarriedUpdater();
}

void SetCarriedUpdaterForTesting(const QByteArray* bytes) {
    g_carriedForTesting = bytes;
}

bool IsOurUpdater(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error)))
        return false;
    const auto bytes = platform::ReadFileLimited(file, kMaxUpdaterBytes);
    return bytes && bytes->find(kUpdaterMark) != std::string::npos;
}

void RemoveLeftOverUpdater(const fs::path& folder) {
    const fs::path file = folder / kUpdaterFileName;
    if (IsOurUpdater(file)) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

bool WriteUpdater(const fs::path& folder, std::string* error) {
    const QByteArray bytes = CarriedUpdaterBytes();
    if (bytes.isEmpty()) {
        if (error)
            *error = "the program carries no updater";
        return false;
    }
    const fs::path file = folder / kUpdaterFileName;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec)) && !IsOurUpdater(file)) {
        if (error)
            *error = file.string() + " is not an updater of this program";
        return false;
    }
    if (!platform::SaveFileAtomic(file, std::string_view(bytes.constData(), bytes.size()), error))
        return false;
    fs::permissions(file,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    if (ec) {
        if (error)
            *error = ec.message();
        return false;
    }
    return true;
}

QStringList UpdaterArguments(const std::string& baseUrl, double programVersion) {
    return {QString::fromStdString("url=" + baseUrl + "update.xml"),
            QString::asprintf("version=%.2f", programVersion)};
}

bool ProgramFolderWritable(const fs::path& folder) {
    if (folder.empty() || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    // The system's program trees belong to the package manager (or the administrator), even
    // for root, who may write them: a program there is updated with its package.
    std::error_code error;
    const fs::path real = fs::weakly_canonical(folder, error);
    if (error)
        return false;
    for (const char* system : {"/usr", "/bin", "/sbin", "/opt"}) {
        const fs::path top(system);
        if (std::mismatch(top.begin(), top.end(), real.begin(), real.end()).first == top.end())
            return false;
    }
    return true;
}

} // namespace zentavo::ui
