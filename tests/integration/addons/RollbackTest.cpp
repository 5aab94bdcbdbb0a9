// Taking an update back: the folder an update replaced is kept in the staging folder and
// 'addons rollback' puts it back, with the player's files, through real zentavo-cli processes
// killed at every step too.
#include <gtest/gtest.h>

#include <json/json.h>
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "../output/CliProcess.h"
#include "AddonTree.h"
#include "AddonsSession.h"
#include "platform/Codec.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;

// Version 2.0 on the mirrors: new bytes for the old files, two files 1.0 did not have (one in
// "sub/", which the game finds as the installed "Sub/").
Tree NewTree(const std::string& name) {
    // 2.0 holds six files: info.ini, sub/deep.lua and f0.lua to f3.lua; f0 and f1 share names with
    // 1.0's files and replace them, while f2, f3 and sub/deep.lua are new.
    Tree tree{{"info.ini", InfoIni(name, "2.0")},
              {"sub/deep.lua", Filler("new deep " + name, 900)}};
    for (int i = 0; i < 4; ++i)
        tree["f" + std::to_string(i) + ".lua"] = Filler("new " + name + std::to_string(i), 700);
    return tree;
}

// The installed 1.0: fewer files, one that 2.0 dropped, and the player's settings.
Tree OldTree(const std::string& name) {
    // 1.0 holds six files. legacy.lua is absent from 2.0, "Sub/" uses the capital spelling that
    // 2.0's "sub/" must map onto, and user_settings.dat stands for a file the player owns.
    Tree tree{{"info.ini", InfoIni(name, "1.0")},
              {"legacy.lua", "-- only in 1.0 of " + name},
              {"Sub/a.lua", "-- 1.0's sub folder"},
              {"user_settings.dat", "the player's own settings of " + name}};
    for (int i = 0; i < 2; ++i)
        tree["f" + std::to_string(i) + ".lua"] = Filler("old " + name + std::to_string(i), 500);
    return tree;
}

// What the update leaves: 1.0's files that 2.0 does not replace stay, under their spelling.
Tree Merged(const std::string& name) {
    // Starting from 1.0 keeps legacy.lua, Sub/a.lua and user_settings.dat, which no 2.0 file
    // overwrites. The six 1.0 files plus f2, f3 and Sub/deep.lua give nine files in all.
    Tree tree = OldTree(name);
    for (const auto& [rel, bytes] : NewTree(name))
        tree[rel == "sub/deep.lua" ? "Sub/deep.lua" : rel] = bytes;
    return tree;
}

// Both mirrors carry 2.0 of exactly these two add-ons, so these are the folders an update replaces
// and keeps copies of.
const std::vector<std::string> kUpdated = {"Rb", "Rc"};

// Any edition other than "formal" maps to the experimental game folder.
std::string GameEdition(const std::string& edition) {
    return edition == "formal" ? "zhcn" : "zhcn_exp";
}

// Counts content bytes only, not names or folder entries; the pruning test sizes its limits from
// this sum.
std::uintmax_t BytesOf(const Tree& tree) {
    std::uintmax_t bytes = 0;
    for (const auto& [rel, content] : tree)
        bytes += content.size();
    return bytes;
}

// The formal mirror offers Rb and Rc (the full package), the experimental one Rb, Rc and seven
// current add-ons (file by file).
class AddonRollback : public AddonsSession {
public:
    static void SetUpTestSuite() {
        AddonsSession::SetUpTestSuite();
        StartStandin([](const fs::path& data) {
            for (const std::string edition : {"formal", "exp"}) {
                for (const auto& name : kUpdated)
                    Make(data / "addons" / edition / name, NewTree(name));
            }
            for (int i = 0; i < 7; ++i) {
                const std::string name = "C" + std::to_string(i);
                Make(data / "addons/exp" / name, {{"info.ini", InfoIni(name, "1.0")}});
            }
        });
    }

protected:
    fs::path AddonsOf(const std::string& edition) const { return Addons(GameEdition(edition)); }
    // Built from this process's XDG_DATA_HOME, with one subfolder per edition.
    fs::path Store(const std::string& edition) const {
        return fs::path(::getenv("XDG_DATA_HOME")) / "Orlenta/Zentavo/addon-rollback" / edition;
    }

    // Both the game's add-ons and the store are cleared, so each case starts without kept copies
    // and RollbackFields starts empty.
    void LayOutOldAddons(const std::string& edition) {
        fs::remove_all(AddonsOf(edition));
        fs::remove_all(Store(edition));
        for (const auto& name : kUpdated)
            Make(AddonsOf(edition) / name, OldTree(name));
        // For "formal" the condition fails at once and no C add-ons are laid out.
        for (int i = 0; edition == "exp" && i < 7; ++i) {
            const std::string name = "C" + std::to_string(i);
            Make(AddonsOf(edition) / name, {{"info.ini", InfoIni(name, "1.0")}});
        }
    }

    // The "rollback" field of each add-on of 'addons list --json'.
    std::map<std::string, std::string> RollbackFields(const std::string& edition) {
        const auto list = RunCommand({"addons", "list", "--json", "--edition", edition});
        EXPECT_EQ(list.code, 0) << list.err;
        Json::Value rows;
        std::istringstream in(list.out);
        in >> rows;
        std::map<std::string, std::string> fields;
        for (const auto& row : rows) {
            // Only rows that carry a "rollback" member count, so add-ons without a kept copy leave
            // no entry.
            if (row.isMember("rollback"))
                fields[row["name"].asString()] = row["rollback"].asString();
        }
        return fields;
    }

    // The store's entries; every one must be whole: the 1.0 folder it replaced.
    std::set<std::string> CheckStore(const std::string& edition) {
        std::set<std::string> names;
        std::error_code ec;
        // When the store folder does not exist, ec is set and the loop never runs, so the result
        // is an empty set rather than a failure.
        for (auto it = fs::directory_iterator(Store(edition), ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string leaf = it->path().filename().string();
            names.insert(leaf);
            // A leading dot is still recorded in the returned names, so the set comparison fails
            // as well; its contents are never read.
            EXPECT_NE(leaf.front(), '.') << "left in the store: " << leaf;
            if (leaf.front() == '.')
                continue;
            // A copy must equal the untouched 1.0 exactly, including user_settings.dat and
            // legacy.lua.
            EXPECT_EQ(Read(it->path() / "addon"), OldTree(leaf)) << "kept " << leaf;
        }
        return names;
    }

    // Moves the staging folder to /dev/shm, a file system other than the game's; false when
    // there is none here.
    bool StageOnAnotherFileSystem() {
        char made[] = "/dev/shm/zentavo-rollback-XXXXXX";
        if (!::mkdtemp(made))
            return false;
        // The path is recorded before the device check, so TearDown removes the folder even when
        // this returns false.
        m_otherFileSystem = made;
        struct stat a {};
        struct stat b {};
        // Equal st_dev values mean /dev/shm and the home share a file system, which would not
        // exercise copying between file systems.
        if (::stat(made, &a) != 0 || ::stat(m_home->Home().c_str(), &b) != 0 ||
            a.st_dev == b.st_dev)
            return false;
        // Only the session's environment changes; the store and the staging of the commands it
        // runs follow it.
        m_home->Env().Set("XDG_DATA_HOME", m_otherFileSystem.string());
        return true;
    }
    void TearDown() override {
        if (!m_otherFileSystem.empty())
            fs::remove_all(m_otherFileSystem);
        AddonsSession::TearDown();
    }

    void CheckGameFolderClean(const std::string& edition) {
        for (const auto& entry : fs::directory_iterator(Game(GameEdition(edition)))) {
            const std::string leaf = entry.path().filename().string();
            // Any entry whose name contains "Interface." counts as something a step left in the
            // game folder.
            EXPECT_EQ(leaf.find("Interface."), std::string::npos) << "left in the game: " << leaf;
        }
    }

    fs::path m_otherFileSystem;
};

TEST_F(AddonRollback, UpdateThenRollbackGivesTheOldFolderBackWithThePlayersFiles) {
    struct Case {
        const char* what;
        std::string edition;
        bool playerChanges; // after the update: settings edited, a file of their own added
    };
    const Case cases[] = {
        {"full package, nothing changed since", "formal", false},
        {"full package, the player's files changed since", "formal", true},
        {"file by file, nothing changed since", "exp", false},
        {"file by file, the player's files changed since", "exp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayOutOldAddons(c.edition);
        // Before any update nothing is kept, so no row carries a "rollback" field.
        EXPECT_TRUE(RollbackFields(c.edition).empty());
        const auto update = RunCommand({"addons", "update", "--edition", c.edition});
        ASSERT_EQ(update.code, 0) << update.err;
        for (const auto& name : kUpdated)
            ASSERT_EQ(Read(AddonsOf(c.edition) / name), Merged(name)) << name;
        // Both replaced 1.0 folders are kept whole, and the list reports a rollback for each.
        EXPECT_EQ(CheckStore(c.edition), (std::set<std::string>{"Rb", "Rc"}));
        EXPECT_EQ(RollbackFields(c.edition),
                  (std::map<std::string, std::string>{{"Rb", "1"}, {"Rc", "1"}}));

        // Rollback yields 1.0 as it was kept, except for the player's files, which are taken from
        // the folder as it is at rollback time.
        Tree expected = OldTree("Rb");
        if (c.playerChanges) {
            WriteAll(AddonsOf(c.edition) / "Rb/user_settings.dat", "changed after the update");
            WriteAll(AddonsOf(c.edition) / "Rb/Sub/notes.txt", "the player's notes");
            expected["user_settings.dat"] = "changed after the update";
            expected["Sub/notes.txt"] = "the player's notes";
        }
        // Names match without letter case, as the game's do.
        const auto rollback = RunCommand({"addons", "rollback", "rB", "--edition", c.edition});
        ASSERT_EQ(rollback.code, 0) << rollback.err;
        // The output is the installed spelling of the name, a tab, then the version it went back
        // to.
        EXPECT_EQ(rollback.out, "Rb\t1\n");
        EXPECT_EQ(Read(AddonsOf(c.edition) / "Rb"), expected);
        EXPECT_EQ(Read(AddonsOf(c.edition) / "Rc"), Merged("Rc")) << "only Rb was named";
        // deep.lua exists only in 2.0, so its absence shows the rollback replaces the folder
        // rather than merging 1.0 over it.
        EXPECT_FALSE(fs::exists(AddonsOf(c.edition) / "Rb/Sub/deep.lua"));
        CheckGameFolderClean(c.edition);
        EXPECT_EQ(CheckStore(c.edition), std::set<std::string>{"Rc"}) << "Rb's copy is used up";
        EXPECT_EQ(RollbackFields(c.edition), (std::map<std::string, std::string>{{"Rc", "1"}}));

        // Nothing kept any more, or never anything: exit code 1 and why.
        const struct {
            const char* name;
            const char* message;
        } refusals[] = {{"Rb", "no earlier version of 'Rb' is kept"},
                        {"NoSuchAddon", "no add-on named 'NoSuchAddon' is installed or kept"}};
        // Both refusals must leave the rolled-back Rb untouched.
        for (const auto& refusal : refusals) {
            const auto again =
                RunCommand({"addons", "rollback", refusal.name, "--edition", c.edition});
            EXPECT_EQ(again.code, 1);
            EXPECT_NE(again.err.find(refusal.message), std::string::npos) << again.err;
            EXPECT_EQ(Read(AddonsOf(c.edition) / "Rb"), expected);
        }

        // No pinning: the next quick update brings 2.0 again and keeps the rolled-back 1.0.
        const auto next = RunCommand({"addons", "update", "--edition", c.edition});
        ASSERT_EQ(next.code, 0) << next.err;
        EXPECT_EQ(next.out, "Rb\n");
        // Built on `expected`, so the player's edited settings and notes must survive the second
        // update as well.
        Tree updatedAgain = expected;
        for (const auto& [rel, bytes] : NewTree("Rb"))
            updatedAgain[rel == "sub/deep.lua" ? "Sub/deep.lua" : rel] = bytes;
        EXPECT_EQ(Read(AddonsOf(c.edition) / "Rb"), updatedAgain);
        EXPECT_EQ(RollbackFields(c.edition),
                  (std::map<std::string, std::string>{{"Rb", "1"}, {"Rc", "1"}}));
    }
}

// With the staging folder on another file system than the game (/dev/shm), the replaced
// folder is copied there and copied back.
TEST_F(AddonRollback, ARoundTripWorksWithTheStagingFolderOnAnotherFileSystem) {
    if (!StageOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system (/dev/shm) here";
    for (const std::string edition : {"formal", "exp"}) {
        SCOPED_TRACE(edition);
        LayOutOldAddons(edition);
        const auto update = RunCommand({"addons", "update", "--edition", edition});
        ASSERT_EQ(update.code, 0) << update.err;
        EXPECT_EQ(CheckStore(edition), (std::set<std::string>{"Rb", "Rc"}));
        // Two names in one command, one in lower case; the output lists both in their installed
        // spelling and in argument order.
        const auto rollback = RunCommand({"addons", "rollback", "Rb", "rc", "--edition", edition});
        ASSERT_EQ(rollback.code, 0) << rollback.err;
        EXPECT_EQ(rollback.out, "Rb\t1\nRc\t1\n");
        for (const auto& name : kUpdated)
            EXPECT_EQ(Read(AddonsOf(edition) / name), OldTree(name)) << name;
        EXPECT_TRUE(CheckStore(edition).empty());
        CheckGameFolderClean(edition);
    }
}

TEST_F(AddonRollback, KeptCopiesArePrunedOldestFirstToTheLimit) {
    // The larger of the two 1.0 sizes, so a limit of one + 10 bytes fits either copy but not both.
    const std::uintmax_t one = std::max(BytesOf(OldTree("Rb")), BytesOf(OldTree("Rc")));
    struct Case {
        const char* what;
        std::optional<std::uintmax_t> limit;
        std::set<std::string> kept;
    };
    const Case cases[] = {
        {"the default limit keeps both", std::nullopt, {"Rb", "Rc"}},
        {"room for one: the older goes", one + 10, {"Rc"}},
        {"room for none: the update still stands", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayOutOldAddons("formal");
        // Passing nullopt unsets the variable, which leaves the default limit in force.
        m_home->Env().Set("ZENTAVO_ROLLBACK_BYTES",
                          c.limit ? std::optional(std::to_string(*c.limit)) : std::nullopt);
        for (const auto& name : kUpdated) {
            // Rb is installed before Rc, which makes Rb's copy the older one; under the one-copy
            // limit Rb's copy is the one pruned.
            const auto install = RunCommand({"addons", "install", name});
            ASSERT_EQ(install.code, 0) << install.err;
            EXPECT_EQ(Read(Addons() / name), Merged(name));
        }
        // Rollback and the store check run without the limit, so only pruning during install
        // decides what is kept.
        m_home->Env().Set("ZENTAVO_ROLLBACK_BYTES", std::nullopt);
        EXPECT_EQ(CheckStore("formal"), c.kept);
        for (const auto& name : kUpdated) {
            const auto rollback = RunCommand({"addons", "rollback", name});
            // Without a kept copy, rollback exits 1 and leaves the merged 2.0 in place.
            EXPECT_EQ(rollback.code, c.kept.count(name) ? 0 : 1) << rollback.err;
            EXPECT_EQ(Read(Addons() / name), c.kept.count(name) ? OldTree(name) : Merged(name));
        }
    }

    // The limit holds for both editions' copies together.
    LayOutOldAddons("formal");
    LayOutOldAddons("exp");
    // Formal's copy is kept first and exp's second, so under a single shared limit only exp's
    // newer copy survives.
    m_home->Env().Set("ZENTAVO_ROLLBACK_BYTES", std::to_string(one + 10));
    for (const std::string edition : {"formal", "exp"}) {
        const auto install = RunCommand({"addons", "install", "Rb", "--edition", edition});
        ASSERT_EQ(install.code, 0) << install.err;
    }
    m_home->Env().Set("ZENTAVO_ROLLBACK_BYTES", std::nullopt);
    EXPECT_EQ(CheckStore("formal"), std::set<std::string>{});
    EXPECT_EQ(CheckStore("exp"), std::set<std::string>{"Rb"});
}

// Real processes killed at each step in turn ($ZENTAVO_ADDON_STOP_AFTER) of an update that
// keeps the replaced folders and of a rollback; the next command mends what the kill left.
class AddonRollbackKills : public AddonRollback {
protected:
    ProcessResult RunKilledAt(const std::vector<std::string>& args, int step) {
        // Set for this one process only and cleared afterwards, so Mend and later commands run to
        // the end.
        m_home->Env().Set("ZENTAVO_ADDON_STOP_AFTER", std::to_string(step));
        ProcessResult result = RunCliProcess(args);
        m_home->Env().Set("ZENTAVO_ADDON_STOP_AFTER", std::nullopt);
        return result;
    }
    void KillUpdatesAtEachStep(const char* what) {
        int killed = 0, keptAfterKill = 0, lostToKill = 0;
        // The first step at which the process exits 0 lies beyond the last stop point, which ends
        // the loop; the bound of 199 is the most steps tried.
        for (int step = 1; step < 200; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            LayOutOldAddons("formal");
            const ProcessResult update = RunKilledAt({"addons", "update"}, step);
            if (update.code == 0)
                break;
            // A kill shows as 128 plus the signal number; any other code means the process failed
            // on its own.
            ASSERT_EQ(update.code, 128 + SIGKILL) << update.err;
            ++killed;
            Mend();
            const std::set<std::string> kept = CheckStore("formal");
            for (const auto& name : kUpdated) {
                const Tree now = Read(Addons() / name);
                // Each add-on must be entirely 1.0 or entirely the merged 2.0, never a mixture of
                // the two.
                EXPECT_TRUE(now == OldTree(name) || now == Merged(name)) << name << " is neither";
                if (now == OldTree(name))
                    EXPECT_EQ(kept.count(name), 0u)
                        << "a copy kept of an update that did not happen";
                else
                    ++(kept.count(name) ? keptAfterKill : lostToKill);
            }
            CheckGameFolderClean("formal");
        }
        std::cout << "[ figures  ] " << what << ": " << killed << " steps killed, " << keptAfterKill
                  << " add-ons new and kept, " << lostToKill << " new without a copy" << std::endl;
        // More than ten killed steps shows that the stop variable was honoured at many points.
        EXPECT_GT(killed, 10) << "the steps were not counted";
        EXPECT_GT(keptAfterKill, 0);
        EXPECT_GT(lostToKill, 0) << "no kill came while a copy was being kept";
    }

    void KillRollbacksAtEachStep(const char* what) {
        int killed = 0, old = 0, fresh = 0;
        for (int step = 1; step < 200; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            LayOutOldAddons("formal");
            // A full, unkilled update first, so both copies are kept before the rollback is
            // killed.
            const auto update = RunCommand({"addons", "update"});
            ASSERT_EQ(update.code, 0) << update.err;
            const ProcessResult rollback = RunKilledAt({"addons", "rollback", "Rb", "Rc"}, step);
            if (rollback.code == 0) {
                for (const auto& name : kUpdated)
                    EXPECT_EQ(Read(Addons() / name), OldTree(name));
                break;
            }
            ASSERT_EQ(rollback.code, 128 + SIGKILL) << rollback.err;
            ++killed;
            Mend();
            const std::set<std::string> kept = CheckStore("formal");
            for (const auto& name : kUpdated) {
                const Tree now = Read(Addons() / name);
                // A rolled-back add-on must have used up its copy; one still at 2.0 must keep its
                // copy, or it could never be rolled back.
                if (now == OldTree(name)) {
                    ++old;
                    EXPECT_EQ(kept.count(name), 0u) << name << " rolled back, its copy still kept";
                } else if (now == Merged(name)) {
                    ++fresh;
                    EXPECT_EQ(kept.count(name), 1u) << name << " not rolled back, its copy lost";
                } else {
                    ADD_FAILURE() << name << " is neither";
                }
            }
            CheckGameFolderClean("formal");
            // What the kill did not finish, the next rollback does.
            for (const auto& name : kUpdated) {
                if (!kept.count(name))
                    continue;
                const auto again = RunCommand({"addons", "rollback", name});
                EXPECT_EQ(again.code, 0) << again.err;
                EXPECT_EQ(Read(Addons() / name), OldTree(name));
            }
        }
        std::cout << "[ figures  ] " << what << ": " << killed << " steps killed, " << old
                  << " add-ons rolled back, " << fresh << " not yet" << std::endl;
        EXPECT_GT(killed, 5) << "the steps were not counted";
        EXPECT_GT(old, 0);
        EXPECT_GT(fresh, 0);
    }

    void Mend() {
        // A plain list in a fresh process is expected to repair whatever the kill left, and it
        // must succeed.
        const ProcessResult next = RunCliProcess({"addons", "list"});
        ASSERT_EQ(next.code, 0) << next.err;
    }
};

TEST_F(AddonRollbackKills, AKilledUpdateLeavesEachAddonWholeAndEachKeptCopyWholeOrNone) {
    KillUpdatesAtEachStep("update, one file system");
}

TEST_F(AddonRollbackKills, AKilledUpdateCopyingToAnotherFileSystemLeavesEachCopyWholeOrNone) {
    // Skips rather than fails when /dev/shm is missing or shares the home's file system.
    if (!StageOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system (/dev/shm) here";
    KillUpdatesAtEachStep("update, staging on another file system");
}

TEST_F(AddonRollbackKills, AKilledRollbackLeavesTheAddonOldOrNewAndTheCopyWhileItIsNew) {
    KillRollbacksAtEachStep("rollback, one file system");
}

TEST_F(AddonRollbackKills, AKilledRollbackFromAnotherFileSystemLeavesTheAddonOldOrNew) {
    if (!StageOnAnotherFileSystem())
        GTEST_SKIP() << "no second file system (/dev/shm) here";
    KillRollbacksAtEachStep("rollback, staging on another file system");
}

} // namespace
} // namespace zentavo::test
