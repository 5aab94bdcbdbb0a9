// The maker's side of the stand-in: ServerList.xml, and mirrors whose Config.ini and
// Interface.zip follow the add-on trees of the data folder.

#include "Standin.h"
#include "TempDir.h"
#include "TestClient.h"
#include "platform/Codec.h"
#include "updater/UpdateDescription.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <ctime>
#include <map>

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

std::string Gbk(const std::string& utf8) {
    return *platform::Utf8ToGbk(utf8);
}

void WriteAddon(const fs::path& tree, const std::string& name, const std::string& version,
                const std::string& title, const std::string& desc, const std::string& author) {
    // Lines are CRLF-ended and the whole file GBK-encoded; Alpha 1.5 gives
    // "[Alpha]\r\nname=阿尔法\r\n..." with the version on its own Zivu_version line.
    WriteAll(tree / name / "info.ini",
             Gbk("[" + name + "]\r\nname=" + title + "\r\ndesc=" + desc +
                 "\r\nZivu_version=" + version + "\r\nauthor=" + author + "\r\n"));
}

// Returns lowercase hex, two characters per digest byte, so 64 characters for SHA-256, the form of
// the Hash and PackHash attributes compared later.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits plus the terminating NUL that snprintf writes.
    char part[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(part, sizeof part, "%02x", digest[i]);
        hex += part;
    }
    return hex;
}

// Entry name (raw bytes) -> content, read with minizip; the UTF-8 flag of every entry is
// collected in `utf8Flags`.
std::map<std::string, std::string> ReadZip(const fs::path& file, int& utf8Flags) {
    // If minizip cannot open the file, the map comes back empty with utf8Flags at 0.
    std::map<std::string, std::string> out;
    utf8Flags = 0;
    unzFile zip = unzOpen64(file.c_str());
    if (!zip)
        return out;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[512];
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // 0x800 is bit 11 of the zip general-purpose flags, the language-encoding bit marking a
        // UTF-8 name.
        if (info.flag & 0x800)
            ++utf8Flags;
        // The buffer is sized from the header's uncompressed size so a single read fills it; the
        // read is skipped for zero-length entries.
        std::string data(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        if (!data.empty())
            unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
        unzCloseCurrentFile(zip);
        out[name] = data;
    }
    unzClose(zip);
    return out;
}

// Each test gets its own data folder and server, so a reload, variant or version change in one
// test cannot reach another.
class MakerSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path formal = m_dir / "data" / "addons" / "formal";
        // Alpha's description holds a "/" to check the full-width replacement, 测试插件 checks
        // non-ASCII names, NoInfo lacks an info.ini and must not be offered, DeleteFile.txt lists
        // removals, and Gamma exists only in the exp tree.
        WriteAddon(formal, "Alpha", "1.5", "阿尔法", "第一个/测试", "测试者");
        WriteAll(formal / "Alpha" / "sub" / "x.lua", "-- x\r\n");
        WriteAddon(formal, "测试插件", "0.9", "测试插件", "中文目录", "作者");
        WriteAll(formal / "测试插件" / "说明.txt", Gbk("说明文字"));
        WriteAll(formal / "NoInfo" / "main.lua", "-- no info.ini: not offered\r\n");
        WriteAll(formal / "DeleteFile.txt", "# old things\nOldAddon\nAlpha/old.lua\n");
        WriteAddon(m_dir / "data" / "addons" / "exp", "Gamma", "2.0", "伽马", "体验服", "某人");
        StandinServer::Options options;
        options.data = m_dir / "data";
        m_standin = std::make_unique<StandinServer>(options);
        ASSERT_TRUE(m_standin->Started()) << m_standin->Error();
    }

    httplib::Result Get(const std::string& url) {
        const auto slash = url.find('/', url.find("://") + 3);
        auto client = MakeClient(url.substr(0, slash), {});
        return client.Get(url.substr(slash));
    }

    std::string Config(const std::string& mirror = "formal/") {
        auto res = Get(m_standin->MakerUrl() + "/mirror/" + mirror + "Config.ini");
        // Returns Config.ini decoded from GBK to UTF-8 so tests can search UTF-8 literals, or an
        // empty string on a transport error or a non-200 status; "exp/" selects the other tree.
        return res && res->status == 200 ? *platform::GbkToUtf8(res->body) : std::string();
    }

    TempDir m_dir;
    std::unique_ptr<StandinServer> m_standin;
};

TEST_F(MakerSiteTest, ServerListNamesMirrorsOfBothEditionsThatServeAConfiguration) {
    auto res = Get(m_standin->ServerListUrl());
    ASSERT_TRUE(res);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(res->body.c_str()));
    EXPECT_FALSE(doc.select_nodes("/ZentavoSerList/Client/Server/@OnlinePath").empty());
    for (const char* edition : {"KingSoft", "KingSoft_exp"}) {
        SCOPED_TRACE(edition);
        const auto mirrors = doc.select_nodes(
            (std::string("/ZentavoSerList/Plugin/") + edition + "/Server/@OnlinePath").c_str());
        ASSERT_FALSE(mirrors.empty());
        for (const auto& m : mirrors) {
            std::string base = m.attribute().value();
            ASSERT_TRUE(base.starts_with(m_standin->MakerUrl())) << base;
            // Adds the separator only when missing, so "Config.ini" is never glued onto the last
            // path segment.
            if (!base.ends_with("/"))
                base += "/";
            auto config = Get(base + "Config.ini");
            ASSERT_TRUE(config);
            EXPECT_NE(config->body.find("interface"), std::string::npos) << base;
        }
    }
}

TEST_F(MakerSiteTest, ConfigIniFollowsTheAddonTrees) {
    const std::string config = Config();
    ASSERT_FALSE(config.empty());
    // Fields are split at "/", so a "/" inside a text is served as its full-width form.
    for (const char* line :
         {"[interface]\r\n", "Alpha=1.5/阿尔法/第一个／测试/测试者\r\n",
          "测试插件=0.9/测试插件/中文目录/作者\r\n", "[DeleteFile]\r\n", "=OldAddon\r\n",
          "=Alpha\\old.lua\r\n", "[Alpha]\r\n", "=Alpha\\info.ini\r\n", "=Alpha\\sub\\x.lua\r\n",
          "[测试插件]\r\n", "=测试插件\\说明.txt\r\n"}) {
        // Add-on lines are name=version/title/desc/author; DeleteFile and per-add-on sections list
        // entries as "=" plus a backslash path, e.g. Alpha/sub/x.lua becomes "=Alpha\sub\x.lua".
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
    }
    // NoInfo has no info.ini, and Gamma belongs only to the exp tree.
    EXPECT_EQ(config.find("NoInfo"), std::string::npos);
    EXPECT_EQ(config.find("Gamma"), std::string::npos);
    EXPECT_NE(Config("exp/").find("Gamma=2.0/伽马/体验服/某人\r\n"), std::string::npos);
}

TEST_F(MakerSiteTest, InterfaceZipHoldsTheTreesUnderInterfaceWithGbkNames) {
    auto res = Get(m_standin->MakerUrl() + "/mirror/formal/Interface.zip");
    ASSERT_TRUE(res);
    WriteAll(m_dir / "Interface.zip", res->body);
    // Starts at -1 so the check fails if ReadZip never set the count.
    int utf8Flags = -1;
    const auto entries = ReadZip(m_dir / "Interface.zip", utf8Flags);
    // No entry may claim UTF-8, since the names are stored as GBK bytes.
    EXPECT_EQ(utf8Flags, 0);
    const fs::path formal = m_dir / "data" / "addons" / "formal";
    const std::map<std::string, fs::path> expected = {
        {"Interface/Alpha/info.ini", formal / "Alpha" / "info.ini"},
        {"Interface/Alpha/sub/x.lua", formal / "Alpha" / "sub" / "x.lua"},
        {Gbk("Interface/测试插件/说明.txt"), formal / "测试插件" / "说明.txt"},
    };
    for (const auto& [name, source] : expected) {
        ASSERT_TRUE(entries.count(name)) << source;
        EXPECT_EQ(entries.at(name), ReadAll(source)) << source;
    }
    // NoInfo's files must be left out of the archive as well as out of Config.ini.
    for (const auto& [name, data] : entries)
        EXPECT_EQ(name.find("NoInfo"), std::string::npos) << name;
}

TEST_F(MakerSiteTest, AddonFilesAreServedByTheirConfigPaths) {
    const std::string base = m_standin->MakerUrl() + "/mirror/formal/Interface/";
    auto plain = Get(base + "Alpha/sub/x.lua");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body, "-- x\r\n");
    // The program sends a path from Config.ini as it stands, GBK bytes included.
    auto chinese = Get(base + Encode(Gbk("测试插件/说明.txt")));
    ASSERT_TRUE(chinese);
    EXPECT_EQ(chinese->status, 200);
    EXPECT_EQ(chinese->body, Gbk("说明文字"));
    // %2E%2E decodes to "..", which would climb from Alpha out of the Interface tree to
    // DeleteFile.txt; the server must answer 404 instead.
    auto escape = Get(base + "Alpha/%2E%2E/%2E%2E/DeleteFile.txt");
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->status, 404);
}

TEST_F(MakerSiteTest, ReloadPicksUpChangedTrees) {
    const fs::path formal = m_dir / "data" / "addons" / "formal";
    WriteAddon(formal, "Alpha", "1.6", "阿尔法", "新版", "测试者");
    WriteAddon(formal, "Delta", "0.1", "德尔塔", "新插件", "某人");
    // Until the reload, the server keeps serving the trees it read at startup.
    EXPECT_EQ(Config().find("Alpha=1.6/"), std::string::npos);
    std::string report;
    ASSERT_TRUE(m_standin->Admin("/_admin/reload", &report));
    const std::string config = Config();
    EXPECT_NE(config.find("Alpha=1.6/阿尔法/新版/测试者\r\n"), std::string::npos) << config;
    EXPECT_NE(config.find("Delta=0.1/"), std::string::npos) << config;
    // The reload report names NoInfo, the folder skipped for lacking an info.ini.
    EXPECT_NE(report.find("NoInfo"), std::string::npos) << report;
}

TEST_F(MakerSiteTest, ServerListVariantsForFailureTests) {
    // Each variant is switched on through the admin path: noexp drops the _exp edition, broken
    // keeps the root name but is not well-formed XML, and html carries no list at all.
    ASSERT_TRUE(m_standin->Admin("/_admin/serverlist?variant=noexp"));
    auto noexp = Get(m_standin->ServerListUrl());
    ASSERT_TRUE(noexp);
    EXPECT_NE(noexp->body.find("KingSoft"), std::string::npos);
    EXPECT_EQ(noexp->body.find("KingSoft_exp"), std::string::npos);

    ASSERT_TRUE(m_standin->Admin("/_admin/serverlist?variant=broken"));
    auto broken = Get(m_standin->ServerListUrl());
    ASSERT_TRUE(broken);
    EXPECT_NE(broken->body.find("ZentavoSerList"), std::string::npos);
    pugi::xml_document doc;
    EXPECT_FALSE(doc.load_string(broken->body.c_str()));

    ASSERT_TRUE(m_standin->Admin("/_admin/serverlist?variant=html"));
    auto html = Get(m_standin->ServerListUrl());
    ASSERT_TRUE(html);
    EXPECT_EQ(html->body.find("ZentavoSerList"), std::string::npos);

    // This fixed path serves the noexp list whatever variant is active.
    auto fixed = Get(m_standin->MakerUrl() + "/ServerList-noexp.xml");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->body.find("KingSoft_exp"), std::string::npos);
}

TEST_F(MakerSiteTest, UpdateFolderPublishesVersionAndHashedFiles) {
    auto update = Get(m_standin->UpdateBaseUrl() + "update.xml");
    ASSERT_TRUE(update);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(update->body.c_str()));
    EXPECT_STREQ(doc.select_node("/Update/Setting/Version").node().text().get(), "3.05");
    const std::string files =
        doc.select_node("/Update/Setting/ServerGroup/Server/@Addr").attribute().value();
    ASSERT_TRUE(files.starts_with(m_standin->MakerUrl())) << files;

    auto list = Get(files + "filelist.xml");
    ASSERT_TRUE(list);
    pugi::xml_document fileList;
    ASSERT_TRUE(fileList.load_string(list->body.c_str()));
    // The signed facts the updater decides on: the release, its program, until when it holds.
    const auto root = fileList.child("Files");
    EXPECT_STREQ(root.attribute("Version").value(), "3.05");
    EXPECT_STREQ(root.attribute("MainExe").value(), "zentavo");
    // Expires must lie more than 29 days ahead; a value ParseUtcTime cannot read counts as 0 and
    // fails.
    EXPECT_TRUE(updater::ParseUtcTime(root.attribute("Expires").value()).value_or(0) >
                std::time(nullptr) + 29 * 24 * 3600);
    const auto entries = fileList.select_nodes("/Files/File");
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        const std::string name = e.node().attribute("Name").value();
        SCOPED_TRACE(name);
        // Every entry is served plain and as name plus ".zip"; Hash must match the plain bytes and
        // PackHash the zip's.
        EXPECT_STREQ(e.node().attribute("Type").value(), "zipsinglefile");
        auto file = Get(files + name);
        auto packed = Get(files + name + ".zip");
        ASSERT_TRUE(file && packed);
        EXPECT_EQ(Sha256(file->body), e.node().attribute("Hash").value());
        EXPECT_EQ(Sha256(packed->body), e.node().attribute("PackHash").value());
        EXPECT_EQ(file->body, ReadAll(m_dir / "data" / "update" / "files" / name));
    }

    // The admin call changes the published version, which update.xml then reports.
    ASSERT_TRUE(m_standin->Admin("/_admin/update?version=3.04"));
    auto older = Get(m_standin->UpdateBaseUrl() + "update.xml");
    ASSERT_TRUE(older);
    EXPECT_NE(older->body.find("<Version>3.04</Version>"), std::string::npos);
}

} // namespace
} // namespace zentavo::test
