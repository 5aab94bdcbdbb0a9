#pragma once

#include "Catalog.h"
#include "SelfUpdate.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zentavo::standin {

class Site;

// The shape of ServerList.xml served at /ServerList.xml.
enum class ServerListVariant {
    Full,   // client servers, two formal mirrors, one experimental mirror
    NoExp,  // without the experimental mirrors
    Broken, // names ZentavoSerList but is not well-formed XML
    Html,   // an HTML page without the root name
};
bool ParseServerListVariant(const std::string& text, ServerListVariant& out);

// The maker's side: the server list, the add-on mirrors (one per folder of DATA/addons, the
// formal one also under a second name), the self-update folder, the news and link pages.
class MakerSite {
public:
    MakerSite(std::filesystem::path data, std::string makerUrl);

    // Regenerates every mirror's Config.ini and Interface.zip and the update folder from the
    // data folder. The report lists what was built and what was left out.
    bool Reload(std::string& report);
    void Register(Site& site);

    void SetServerListVariant(ServerListVariant variant);
    void SetUpdateVersion(const std::string& version);

    std::string ServerListUrl() const { return m_makerUrl + "/ServerList.xml"; }
    std::string UpdateBaseUrl() const { return m_makerUrl + "/tools/zentavo/"; }
    std::string NewsUrl() const;
    std::string LogUrl() const { return UpdateBaseUrl() + "log.txt"; }
    std::string LinkUrl(const std::string& page) const;
    // The public half of the key files/filelist.xml.sig is made with (64 hex digits).
    std::string UpdatePublicKey() const { return m_signingKey.PublicHex(); }

private:
    std::string ServerListXml(ServerListVariant variant) const;
    std::shared_ptr<const MirrorCatalog> Mirror(const std::string& mirrorName) const;
    std::shared_ptr<const UpdateFolder> Update() const;

    std::filesystem::path m_data;
    std::string m_makerUrl;
    UpdateSigningKey m_signingKey;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const MirrorCatalog>> m_mirrors; // by edition folder
    std::shared_ptr<const UpdateFolder> m_update;
    ServerListVariant m_variant = ServerListVariant::Full;
    std::string m_updateVersion;
};

} // namespace zentavo::standin
