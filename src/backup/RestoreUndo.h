#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backup/SafeUnpack.h"
#include "backup/StatusSink.h"

// Undo snapshots: before a backup restore or an add-on save restore replaces anything, the
// files it replaces and the list of files and folders it creates are kept in the per-user
// data folder, so that the restore can be undone later through the same journal.
//
// Layout, below the undo root (<staging folder>/restore-undo):
//   <destination id>/<key>/<NNNNNNNN>/manifest.json   what the restore changed
//   <destination id>/<key>/<NNNNNNNN>/files/...       the replaced files' old bytes
// The destination id tells game folders apart (the first 16 hex digits of the SHA-256 of the
// destination's path); the key is the character ("account/region/server_role") for a backup
// restore and "Interface" for an add-on save restore, with "/" and other unsafe bytes written
// as %XX. Snapshots are numbered in the order they were taken; names beginning with "." are
// snapshots being written or removed, and go at the next snapshot.
namespace zentavo {

inline constexpr const char* kUndoFolderName = "restore-undo";
inline constexpr std::size_t kUndoSnapshotsKept = 5;
inline constexpr const char* kSavesUndoKey = "Interface";

// What the window and the command line say when an undo has ended.
inline constexpr const char* kUndoDoneText = "撤销还原成功。";
inline constexpr const char* kUndoFailedText = "撤销还原失败！";
inline constexpr const char* kNothingToUndoText = "没有可以撤销的还原。";

// The undo root in the per-user data folder.
std::filesystem::path UndoRootOf(const std::filesystem::path& stagingFolder);

// The key of a character as the backup commands name it (the region as "X/Y", "X\Y" or "X~Y").
std::string CharacterUndoKey(const std::string& account, const std::string& region,
                             const std::string& server, const std::string& role);

// The character a restored settings file belongs to: its path without ".dat" or
// ".dat.addon" ("A/X/Y/S_R.dat" gives "A/X/Y/S_R").
std::string CharacterUndoKeyOfFile(const std::string& relativeFile);

// The folder that holds the snapshots of `key` for restores into `destination`.
std::filesystem::path UndoSnapshotsFolder(const std::filesystem::path& undoRoot,
                                          const std::filesystem::path& destination,
                                          const std::string& key);

// The complete snapshots of that folder, oldest first.
std::vector<std::filesystem::path> UndoSnapshots(const std::filesystem::path& undoRoot,
                                                 const std::filesystem::path& destination,
                                                 const std::string& key);

// Takes one snapshot for each key among the files a restore changes (`keyOf` names the key of
// a file, relative to the destination), keeps the newest kUndoSnapshotsKept of each key.
// Each copied file is one step of the restore's step hook, and so is the manifest.
class UndoSnapshotTaker final : public IInstallKeeper {
public:
    UndoSnapshotTaker(std::filesystem::path undoRoot,
                      std::function<std::string(const std::string&)> keyOf);

    bool Take(const std::filesystem::path& destination, const InstallPlan& plan,
              std::string& error) override;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> Taken() const override;
    void Prune() override;

private:
    std::filesystem::path m_root;
    std::function<std::string(const std::string&)> m_keyOf;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_taken;
};

enum class UndoResult {
    Undone,        // the files are as before the restore; its snapshot is used up
    NothingToUndo, // no snapshot of `key` for that destination
    Failed,        // nothing changed (or everything was put back); `error` says why
    Busy,          // another operation holds the game folder; nothing was done
};

// Puts the newest snapshot of `key` back into `destination` (files the restore replaced get
// their old bytes, files and folders it created go), all or nothing through the restore
// journal under the game folder's lock, then drops the snapshot, so that the next undo takes
// the restore before. An interrupted undo is settled like a restore: kept files whole, either
// way, and the snapshot stays until the undo has finished.
UndoResult UndoLastRestore(const std::filesystem::path& undoRoot,
                           const std::filesystem::path& destination, const std::string& key,
                           std::string* error = nullptr);

// The keys of the character `region`/`server`/`role` (the region as the backup names it) in
// any account whose newest snapshot for `destination` is the newest of them: those the last
// restore of that character's backup kept (one for each account the backup held).
std::vector<std::string> LastRestoredCharacterKeys(const std::filesystem::path& undoRoot,
                                                   const std::filesystem::path& destination,
                                                   const std::string& region,
                                                   const std::string& server,
                                                   const std::string& role);

// The window's undo of a backup restore: undoes the snapshots LastRestoredCharacterKeys
// names, saying "开始撤销还原..." and then kUndoDoneText, kUndoFailedText, kNothingToUndoText
// or kGameFolderBusyText.
UndoResult UndoLastCharacterRestore(const std::filesystem::path& undoRoot,
                                    const std::filesystem::path& userDataFolder,
                                    const std::string& region, const std::string& server,
                                    const std::string& role, IStatusSink& status);

// The window's undo of an add-on save restore, with the same texts.
UndoResult UndoLastSavesRestore(const std::filesystem::path& undoRoot,
                                const std::filesystem::path& addonFolder, IStatusSink& status);

} // namespace zentavo
