/*
 * Tests that add-on folders named in the maker's catalog are kept out of the single add-on scan,
 * with names compared without regard to ASCII letter case, and that a failed catalog run excludes
 * nothing. Two stub run stages feed CUpdateManager: one builds a catalog from given names without
 * asking a server, the other fails at reading the server list. cli::CatalogNamesAfterRun runs the
 * manager and returns the catalog names. The fixture's Listed passes those names to
 * ScanSingleAddons and keeps only the three folders SetUp created.
 */
#include <gtest/gtest.h>

#include "CliSession.h"
#include "addons/RunStages.h"
#include "addons/UpdateManager.h"
#include "addons/UpdateWorker.h"
#include "cli/SavesCommands.h"
#include "saves/SingleAddonScan.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

// A catalog run that yields a fixed catalog without asking any server.
class FixedCatalog final : public addons::IRunStages {
public:
    explicit FixedCatalog(std::vector<std::string> names) : m_names(std::move(names)) {}
    bool ReadServerList(addons::RunContext&) override { return true; }
    std::optional<addons::AddonConfig> DownloadAddonConfig(addons::RunContext&) override {
        return addons::AddonConfig::ParseText("[config]");
    }
    void BuildCatalog(addons::RunContext& run, const addons::AddonConfig&) override {
        std::vector<AddonEntry> catalog;
        for (const auto& name : m_names)
            catalog.push_back({name, name + " title", "", "", 1.0, false, AddonState::Installed});
        run.SetCatalog(std::move(catalog));
    }
    std::uintptr_t Install(addons::RunContext&, const addons::AddonConfig&) override {
        // Reporting nothing to install lets the run finish after the catalog is built.
        return kDoneNothingToInstall;
    }

private:
    std::vector<std::string> m_names;
};

class FailingCatalog final : public addons::IRunStages {
public:
    // Failing at the first stage and returning no config gives a run with no catalog, which the
    // tests expect to yield an empty name list.
    bool ReadServerList(addons::RunContext&) override { return false; }
    std::optional<addons::AddonConfig> DownloadAddonConfig(addons::RunContext&) override {
        return std::nullopt;
    }
    void BuildCatalog(addons::RunContext&, const addons::AddonConfig&) override {}
    std::uintptr_t Install(addons::RunContext&, const addons::AddonConfig&) override { return 0; }
};

class CatalogExclusion : public CloudGameTest {
protected:
    void SetUp() override {
        CloudGameTest::SetUp();
        // "Mine" and "mine" differ only in letter case, which checks that a single catalog name
        // excludes both.
        for (const char* name : {"Mine", "mine", "Theirs"})
            WriteAll(Addons() / name / "info.ini",
                     std::string("[") + name + "]\nname=" + name + "\ndesc=d\n");
    }
    void TearDown() override {
        for (const char* name : {"Mine", "mine", "Theirs"})
            fs::remove_all(Addons() / name);
    }

    static std::vector<std::string> Listed(const std::vector<std::string>& catalog) {
        std::vector<std::string> names;
        for (const auto& addon : ScanSingleAddons(Addons(), catalog)) {
            // The add-on folder also holds the fake game's own add-ons, so only the three test
            // folders are compared.
            if (addon.name == "Mine" || addon.name == "mine" || addon.name == "Theirs")
                names.push_back(addon.name);
        }
        return names;
    }
};

} // namespace

// "mine" is the catalog's "Mine" to the game, which ignores ASCII letter case.
TEST_F(CatalogExclusion, CatalogNamesExcludeFoldersInAnyLetterCase) {
    CAppContext context(AppFolders::DefaultFolders());
    CUpdateManager manager(context,
                           std::make_unique<FixedCatalog>(std::vector<std::string>{"Mine"}));
    std::ostringstream err;
    const auto names = cli::CatalogNamesAfterRun(manager, err);
    EXPECT_EQ(names, std::vector<std::string>{"Mine"}) << err.str();
    // The catalog name "Mine" removes both "Mine" and "mine", leaving only "Theirs".
    EXPECT_EQ(Listed(names), (std::vector<std::string>{"Theirs"}));
}

TEST_F(CatalogExclusion, FailedCatalogRunExcludesNothing) {
    CAppContext context(AppFolders::DefaultFolders());
    CUpdateManager manager(context, std::make_unique<FailingCatalog>());
    std::ostringstream err;
    const auto names = cli::CatalogNamesAfterRun(manager, err);
    EXPECT_TRUE(names.empty());
    EXPECT_NE(err.str().find("nothing is excluded"), std::string::npos);
    // With nothing excluded, all three folders are listed, and the expected order puts "Theirs"
    // before "mine", as byte order does.
    EXPECT_EQ(Listed(names), (std::vector<std::string>{"Mine", "Theirs", "mine"}));
}

TEST_F(CatalogExclusion, ScanAgainstTheMakersCatalog) {
    // The stand-in's formal catalog holds RaidFrame, which "raidframe" is to the game; the
    // game also has add-ons of its own.
    WriteAll(Addons() / "raidframe/info.ini", "[raidframe]\nname=lower case\ndesc=mine\n");
    const auto scan = RunCommand({"saves", "scan"});
    fs::remove_all(Addons() / "raidframe");
    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(scan.err.find("nothing is excluded"), std::string::npos) << scan.err;
    std::vector<std::string> folders;
    std::istringstream lines(scan.out);
    // The first tab-separated field of each scan line is the folder name.
    for (std::string line; std::getline(lines, line);)
        folders.push_back(line.substr(0, line.find('\t')));
    // Catalogued folders, including the lowercase "raidframe", must never be listed, while each
    // single add-on must be listed exactly once.
    for (const char* catalogued : {"RaidFrame", "raidframe", "BossTimer", "BagSort", "TargetBar"})
        EXPECT_EQ(std::count(folders.begin(), folders.end(), catalogued), 0) << catalogued;
    for (const char* single : {"Mine", "mine", "Theirs"})
        EXPECT_EQ(std::count(folders.begin(), folders.end(), single), 1) << single;
}
