#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addons/AddonPlacement.h"
#include "settings/GameInstallations.h"

// The previous version of updated add-ons, kept in the per-user data folder so that an update
// can be taken back.
namespace zentavo::addons {

// <staging folder>/addon-rollback/<formal|exp>: the kept add-ons of one edition.
std::filesystem::path RollbackFolderOf(const std::filesystem::path& stagingFolder,
                                       GameType edition);

// How many bytes the kept add-ons of an edition may take together: 1 GiB, or
// $ZENTAVO_ROLLBACK_BYTES when it holds a positive number.
std::uintmax_t RollbackByteLimit();

// One kept add-on: <store>/<Name>/ holds the folder the update replaced ("addon") and what is
// known about it ("kept.json"). It appears by one rename once both are complete.
struct KeptAddon {
    std::string name;      // as the store's folder spells it (the catalog's spelling)
    double version = 0;    // of the kept folder's info.ini
    double replacedBy = 0; // the version the update put in its place
    std::uintmax_t bytes = 0;
    std::int64_t keptAt = 0; // nanoseconds since 1970, the order of pruning
    // The files of the version the update put in place, below the add-on folder: everything
    // else in the add-on's folder is the player's and is left alone by a rollback.
    std::vector<std::string> newFiles;
    std::filesystem::path entry;

    std::filesystem::path Folder() const { return entry / "addon"; }
};

// The kept add-ons of one edition. Reading needs no lock; every change is made by the holder
// of the game folder's lock (an update run or a rollback), one writer at a time.
class RollbackStore {
public:
    explicit RollbackStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& Folder() const { return m_folder; }
    // The whole entries, oldest first.
    std::vector<KeptAddon> List() const;
    // The entry of add-on `name` (ASCII letter case ignored, as the game ignores it).
    std::optional<KeptAddon> Find(const std::string& name) const;

    // Keeps `old`, the folder an update has just replaced, as add-on `name`'s previous
    // version, instead of an entry kept before. The folder is moved in when the store is on
    // its file system, else copied (it is then left where it is). False when nothing was kept;
    // the update stands either way.
    bool Keep(const std::string& name, const std::filesystem::path& old, double replacedBy,
              const std::vector<std::string>& newFiles);
    // Deletes the oldest entries, of both editions' stores beside this one, until those left
    // take at most `limit` bytes.
    void Prune(std::uintmax_t limit);

    // What an interrupted keeping, pruning or rollback left: half-made entries go, and an
    // entry taken for a rollback comes back unless the rollback put it in place. Run after
    // RecoverPlacements of `addonFolder`, under the game folder's lock.
    void Recover(const std::filesystem::path& addonFolder);
    bool WorkLeft() const;

private:
    std::filesystem::path m_folder;
};

// PlaceAddon for an update: puts `incoming` in place as add-on `name` and keeps the folder it
// replaced in the store of `storeFolder`, pruned to RollbackByteLimit() afterwards.
bool PlaceAndKeep(const std::filesystem::path& incoming, const PlacementTarget& target,
                  const std::string& name, const std::filesystem::path& storeFolder);

enum class RollbackOutcome {
    RolledBack,  // the kept version is in place; its entry is gone
    NothingKept, // no entry for the name
    NotPlaced,   // the placement failed; the add-on and the entry are as they were
    Busy,        // another operation holds the game folder; nothing was changed
};
struct RollbackResult {
    RollbackOutcome outcome = RollbackOutcome::NothingKept;
    std::string name; // the entry's spelling when there was one
    double version = 0;
};

// Puts the kept version of each add-on back through PlaceAddon, in the game's add-on folder
// (<gameFolder>/Interface), holding the game folder's lock. The files the update wrote get
// their kept bytes back or go (those the kept version lacks); the other files of the
// add-on's folder are the player's and stay as they are now, and kept files missing there
// come back. The entry is used up. One result per name, in order.
std::vector<RollbackResult> RollBackAddons(const std::filesystem::path& gameFolder,
                                           const std::filesystem::path& storeFolder,
                                           const std::vector<std::string>& names);

} // namespace zentavo::addons
