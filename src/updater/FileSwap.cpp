/*
 * Replaces installed files with staged ones as a journaled swap that can be resumed or undone
 * after the process is killed. A plan file lists the safe relative names. Go writes the begun mark
 * in the staging folder; Put then moves each staged file into the target, first keeping the
 * installed file in +old or noting its absence in +new, and noting in +newdirs each target folder
 * it creates. A failure marks +abandoned and Undo restores from the journal; success marks
 * +committed. SwapStagedFiles drives one swap and removes the staging folder unless the swap is
 * left unfinished, and FinishStoppedSwap resumes a begun one under the folder lock.
 */
#include "updater/FileSwap.h"

#include "platform/FileIo.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/UniqueFd.h"
#include "platform/WindowsNames.h"
#include "updater/SafeNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

namespace zentavo::updater {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr const char* kOld = "+old";
constexpr const char* kNew = "+new";
constexpr const char* kNewDirs = "+newdirs";
constexpr const char* kCommitted = "+committed";
constexpr const char* kAbandoned = "+abandoned";
// Upper bound, 4 MiB, on reading the plan and +newdirs.
constexpr std::uintmax_t kMaxPlanBytes = 4 * 1024 * 1024;

// The folder part and the last part of a safe relative name.
std::pair<std::string, std::string> SplitName(const std::string& name) {
    // For example "a/b/c.cfg" gives "a/b" and "c.cfg", and "c.cfg" gives "" and "c.cfg".
    const auto slash = name.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

std::vector<std::string> Parts(const std::string& rel) {
    // A name that does not split yields no parts, which Folder treats as the root itself.
    return platform::SplitRelativeName(rel).value_or(std::vector<std::string>{});
}

int OpenFolderAt(int at, const std::string& name) {
    int fd;
    do {
        // O_NOFOLLOW makes a link in the folder's place fail the open; EINTR is retried.
        fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool Exists(int at, const std::string& name) {
    struct stat st {};
    // The link itself is examined, so a dangling link still counts as existing.
    return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsLink(int at, const std::string& name) {
    struct stat st {};
    return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Creates the empty file `name` in the folder `at` and flushes it and the folder to disk.
bool Mark(int at, const std::string& name) {
    UniqueFd fd(::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.Valid() || ::fsync(fd.Get()) != 0 || fd.Close() != 0)
        return false;
    // Syncing the folder makes the new name durable, not only the file.
    return ::fsync(at) == 0;
}

class Swap {
public:
    Swap(UniqueFd target, UniqueFd staging, fs::path stagingPath, std::vector<std::string> names)
        : m_target(std::move(target)), m_staging(std::move(staging)),
          m_stagingPath(std::move(stagingPath)), m_names(std::move(names)) {
        // Setting ZENTAVO_SWAP_STOP_AFTER to a positive whole number N kills the process after the
        // Nth change on disk; any other value leaves this off.
        if (const char* text = std::getenv("ZENTAVO_SWAP_STOP_AFTER"); text && *text) {
            long n = 0;
            const char* end = text + std::strlen(text);
            if (std::from_chars(text, end, n).ptr == end && n > 0)
                m_stopAfter = n;
        }
    }

    SwapEnd Go(std::string& why);

private:
    // Counts one change on disk; the test hook ends the process right after its Nth.
    void Stepped() {
        // SIGKILL ends the process at once, with nothing cleaned up.
        if (m_stopAfter > 0 && ++m_steps >= m_stopAfter)
            ::raise(SIGKILL);
    }
    std::optional<std::string> LinkOnTheWay(const std::string& name) const;
    // The folder `rel` below `root`, every part opened without following a link. With
    // `make`, missing parts are made (the first one noted in +newdirs beforehand when
    // `noteNew`); -1 when a part is a link or a file, or cannot be made or opened.
    UniqueFd Folder(int root, const std::string& rel, bool make, bool noteNew = false);
    bool NoteNewDir(const std::string& rel);
    bool Put(const std::string& name, std::string& why);
    bool KeepOld(int from, int oldDir, const std::string& leaf);
    void Undo();
    void RemoveMadeFolders();
    SwapEnd Forward(std::string& why);

    UniqueFd m_target;
    UniqueFd m_staging;
    fs::path m_stagingPath;
    std::vector<std::string> m_names;
    long m_stopAfter = 0;
    long m_steps = 0;
};

std::optional<std::string> Swap::LinkOnTheWay(const std::string& name) const {
    // Walks the target from its root one part at a time; for "a/b/c" it returns "a", "a/b" or
    // "a/b/c", whichever is first a link.
    UniqueFd folder(::dup(m_target.Get()));
    std::string part;
    const std::vector<std::string> parts = Parts(name);
    for (size_t i = 0; i < parts.size(); ++i) {
        part += (part.empty() ? "" : "/") + parts[i];
        if (IsLink(folder.Get(), parts[i]))
            return part;
        // The last part is only tested for being a link, never opened.
        if (i + 1 == parts.size())
            break;
        UniqueFd next(OpenFolderAt(folder.Get(), parts[i]));
        if (!next.Valid())
            return std::nullopt; // missing (made later), or a file: the move itself then fails
        folder = std::move(next);
    }
    return std::nullopt;
}

UniqueFd Swap::Folder(int root, const std::string& rel, bool make, bool noteNew) {
    UniqueFd folder(::dup(root));
    std::string made;
    for (const std::string& part : Parts(rel)) {
        made += (made.empty() ? "" : "/") + part;
        UniqueFd next(OpenFolderAt(folder.Get(), part));
        // Only a missing part is made; a file or link in its place fails the open with another
        // errno and ends the walk.
        if (!next.Valid() && errno == ENOENT && make) {
            if (noteNew && !NoteNewDir(made))
                return UniqueFd();
            // Only the topmost made folder is noted, since RemoveEmptyFolders later clears the
            // tree below it.
            noteNew = false; // the folders below a new one go with it
            // EEXIST is tolerated for a folder that appeared meanwhile; the reopen still refuses
            // it if it is a link.
            if (::mkdirat(folder.Get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return UniqueFd();
            next.Reset(OpenFolderAt(folder.Get(), part));
        }
        if (!next.Valid())
            return UniqueFd();
        folder = std::move(next);
    }
    return folder;
}

bool Swap::NoteNewDir(const std::string& rel) {
    // Appended and synced before the mkdir, so a stop right after it never leaves a made folder
    // unrecorded.
    UniqueFd fd(::openat(m_staging.Get(), kNewDirs,
                         O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    const std::string line = rel + "\n";
    if (!fd.Valid() || ::write(fd.Get(), line.data(), line.size()) != ssize_t(line.size()) ||
        ::fsync(fd.Get()) != 0 || fd.Close() != 0)
        return false;
    Stepped();
    return true;
}

// A second hard link to the installed file, or where the file system has none, a copy made
// whole under a temporary name first.
bool Swap::KeepOld(int from, int oldDir, const std::string& leaf) {
    // A hard link shares the installed file's data, so renaming the staged file over the name
    // leaves the kept copy whole.
    if (::linkat(from, leaf.c_str(), oldDir, leaf.c_str(), 0) == 0)
        return ::fsync(oldDir) == 0;
    UniqueFd in(::openat(from, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!in.Valid() || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::string part = leaf + ".part";
    // The copy keeps the permission bits of the installed file.
    UniqueFd out(::openat(oldDir, part.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          st.st_mode & 07777));
    if (!out.Valid())
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.Get(), buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
    if (::fsync(out.Get()) != 0 || out.Close() != 0)
        return false;
    // The full name appears in +old only once the copy is complete, so Put's existence check never
    // takes a half copy.
    return ::renameat(oldDir, part.c_str(), oldDir, leaf.c_str()) == 0 && ::fsync(oldDir) == 0;
}

// Puts the staged file `name` in place, its installed file kept in +old first (or its absence
// noted in +new); done already when nothing is staged for it any more. Every step can be
// repeated after a stop.
bool Swap::Put(const std::string& name, std::string& why) {
    const auto [dir, leaf] = SplitName(name);
    const std::string staged = leaf + kStagingSuffix;
    UniqueFd from = Folder(m_staging.Get(), dir, false);
    // No staged file left means this name was moved in already, so Put repeated after a stop skips
    // it.
    if (!from.Valid() || !Exists(from.Get(), staged))
        return true;
    if (const auto link = LinkOnTheWay(name)) {
        why = name + " passes through the link " + *link;
        return false;
    }
    UniqueFd to = Folder(m_target.Get(), dir, true, true);
    if (!to.Valid()) {
        why = "cannot open the folder of " + name + ": " + std::strerror(errno);
        return false;
    }
    UniqueFd oldDir =
        Folder(m_staging.Get(), dir.empty() ? kOld : std::string(kOld) + "/" + dir, true);
    UniqueFd newDir =
        Folder(m_staging.Get(), dir.empty() ? kNew : std::string(kNew) + "/" + dir, true);
    if (!oldDir.Valid() || !newDir.Valid()) {
        why = "cannot keep the journal for " + name;
        return false;
    }
    if (Exists(to.Get(), leaf)) {
        // Kept only once: after a resumed stop the installed file may already be the new one, and
        // +old must keep the original.
        if (!Exists(oldDir.Get(), leaf)) {
            if (!KeepOld(to.Get(), oldDir.Get(), leaf)) {
                why = "cannot keep the installed " + name + ": " + std::strerror(errno);
                return false;
            }
            Stepped();
        }
    } else if (!Exists(oldDir.Get(), leaf) && !Exists(newDir.Get(), leaf)) {
        // Noted once, and only when no original was kept for the name.
        if (!Mark(newDir.Get(), leaf)) {
            why = "cannot note the new " + name;
            return false;
        }
        Stepped();
    }
    if (::renameat(from.Get(), staged.c_str(), to.Get(), leaf.c_str()) != 0) {
        why = "cannot replace " + name + ": " + std::strerror(errno);
        return false;
    }
    ::fsync(to.Get());
    Stepped();
    return true;
}

// Puts every installed file back as it was before the swap, and removes the folders it made
// (those of them that hold nothing else).
void Swap::Undo() {
    for (const std::string& name : m_names) {
        const auto [dir, leaf] = SplitName(name);
        // Each step is skipped when its folders cannot be opened, so Undo can run again after a
        // stop.
        UniqueFd to = Folder(m_target.Get(), dir, false);
        UniqueFd oldDir =
            Folder(m_staging.Get(), dir.empty() ? kOld : std::string(kOld) + "/" + dir, false);
        UniqueFd newDir =
            Folder(m_staging.Get(), dir.empty() ? kNew : std::string(kNew) + "/" + dir, false);
        UniqueFd from = Folder(m_staging.Get(), dir, false);
        // A kept original is moved back over whatever the swap put there.
        if (oldDir.Valid() && Exists(oldDir.Get(), leaf)) {
            if (to.Valid() && ::renameat(oldDir.Get(), leaf.c_str(), to.Get(), leaf.c_str()) == 0) {
                ::fsync(to.Get());
                Stepped();
            }
        } else if (newDir.Valid() && Exists(newDir.Get(), leaf) &&
                   !(from.Valid() && Exists(from.Get(), leaf + kStagingSuffix))) {
            // Reached only for a name noted as new whose staged copy is gone, that is, one the
            // swap already moved in.
            if (to.Valid() && ::unlinkat(to.Get(), leaf.c_str(), 0) == 0) {
                ::fsync(to.Get());
                Stepped();
            }
        }
    }
    RemoveMadeFolders();
}

// Removes the empty folders of the tree `name` in `at`, deepest first, without following a
// link; a folder that holds anything else stays.
void RemoveEmptyFolders(int at, const std::string& name) {
    UniqueFd folder(OpenFolderAt(at, name));
    if (!folder.Valid())
        return;
    std::vector<std::string> children;
    if (DIR* d = ::fdopendir(::dup(folder.Get()))) {
        while (const dirent* e = ::readdir(d)) {
            const std::string child = e->d_name;
            // Only entries reported as DT_DIR are descended into, which leaves links out.
            if (child != "." && child != ".." && e->d_type == DT_DIR)
                children.push_back(child);
        }
        ::closedir(d);
    }
    // Children go first, so a folder they emptied can then be removed; removing one that still
    // holds anything fails, and that result is ignored.
    for (const std::string& child : children)
        RemoveEmptyFolders(folder.Get(), child);
    ::unlinkat(at, name.c_str(), AT_REMOVEDIR);
}

void Swap::RemoveMadeFolders() {
    // Without a +newdirs file no folder was made, so nothing is removed.
    const auto text = platform::ReadFileLimited(m_stagingPath / kNewDirs, kMaxPlanBytes);
    if (!text)
        return;
    std::stringstream in(*text);
    for (std::string rel; std::getline(in, rel);) {
        // Each line read back from disk is checked again, and one leading through a link is
        // skipped.
        if (!IsSafeRelativeName(rel) || LinkOnTheWay(rel))
            continue;
        const auto [dir, leaf] = SplitName(rel);
        UniqueFd parent = Folder(m_target.Get(), dir, false);
        if (parent.Valid())
            RemoveEmptyFolders(parent.Get(), leaf);
    }
}

SwapEnd Swap::Forward(std::string& why) {
    for (const std::string& name : m_names) {
        if (!Put(name, why)) {
            // The abandoned mark goes before the undo, so a stop during the undo resumes as an
            // undo rather than going forward.
            if (Mark(m_staging.Get(), kAbandoned))
                Stepped();
            Undo();
            return SwapEnd::Undone;
        }
    }
    if (!Mark(m_staging.Get(), kCommitted)) {
        why = "cannot note the swap as committed";
        // Every file is already in place; the staging folder is kept, and a later run resumes
        // forward, where each Put finds nothing staged and only the mark remains to write.
        return SwapEnd::Unfinished;
    }
    Stepped();
    return SwapEnd::Committed;
}

SwapEnd Swap::Go(std::string& why) {
    // A begun swap is resumed from its journal: abandoned goes on undoing, committed is done,
    // anything else goes forward again.
    if (Exists(m_staging.Get(), kSwapJournalBegun)) {
        if (Exists(m_staging.Get(), kAbandoned)) {
            Undo();
            return SwapEnd::Undone;
        }
        if (Exists(m_staging.Get(), kCommitted))
            return SwapEnd::Committed;
        return Forward(why);
    }
    // Every path is checked before the first move, so that one link refuses the whole swap.
    for (const std::string& name : m_names) {
        if (const auto link = LinkOnTheWay(name)) {
            why = name + " passes through the link " + *link + "; nothing replaced";
            return SwapEnd::Undone;
        }
    }
    // The begun mark is written only after the link check, so a refused swap leaves nothing to
    // resume.
    if (!Mark(m_staging.Get(), kSwapJournalBegun)) {
        why = "cannot begin the journal";
        return SwapEnd::Undone;
    }
    Stepped();
    return Forward(why);
}

std::optional<std::vector<std::string>> ReadPlan(const fs::path& staging, std::string& why) {
    const auto text = platform::ReadFileLimited(staging / kSwapPlanFile, kMaxPlanBytes, &why);
    if (!text)
        return std::nullopt;
    std::vector<std::string> names;
    std::stringstream in(*text);
    // One name per line; a single unsafe line rejects the whole plan.
    for (std::string name; std::getline(in, name);) {
        if (!IsSafeRelativeName(name)) {
            why = "the plan holds an unsafe name";
            return std::nullopt;
        }
        names.push_back(name);
    }
    return names;
}

// Ends a swap that ended either way: the journal's "+begun" goes first, so that whatever is
// left of the staging folder after a stop from here on is only removed.
void RemoveStaging(int target, const fs::path& staging) {
    // Opened anew from the target's descriptor, without following a link.
    UniqueFd folder(OpenFolderAt(target, kStagingFolderName));
    if (folder.Valid()) {
        ::unlinkat(folder.Get(), kSwapJournalBegun, 0);
        ::fsync(folder.Get());
    }
    platform::DeleteTree(staging);
}

} // namespace

void EndProgram(long pid) {
    if (pid <= 0)
        return;
    // Signal 0 only tests whether the process exists and may be signalled.
    const auto alive = [pid] { return ::kill(static_cast<pid_t>(pid), 0) == 0; };
    const auto waitFor = [&alive](int tenths) {
        for (int i = 0; i < tenths && alive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // Waits up to 3 seconds for the program to leave on its own, then sends SIGTERM and waits up
    // to 1 second more before SIGKILL.
    waitFor(30);
    if (!alive())
        return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    waitFor(10);
    if (alive()) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        // A short pause gives the killed process time to go; nothing is checked after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool WriteSwapPlan(const fs::path& staging, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        // Any unsafe name refuses the whole plan before anything is written.
        if (!IsSafeRelativeName(name))
            return false;
        text += name + "\n";
    }
    return platform::SaveFileAtomic(staging / kSwapPlanFile, text);
}

SwapEnd SwapStagedFiles(const fs::path& target, std::string* why) {
    std::string reason;
    const fs::path staging = target / kStagingFolderName;
    // The target itself is opened following links; only the staging folder and the parts below it
    // are opened without following them.
    UniqueFd targetFd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd stagingFd(targetFd.Valid() ? OpenFolderAt(targetFd.Get(), kStagingFolderName) : -1);
    if (!stagingFd.Valid()) {
        if (why)
            *why = "cannot open " + staging.string() + ": " + std::strerror(errno);
        return SwapEnd::Unfinished;
    }
    const bool begun = Exists(stagingFd.Get(), kSwapJournalBegun);
    // A plan missing before the begun mark gives Undone, and the staging folder is deleted; after
    // the mark it gives Unfinished, and the folder is kept.
    auto names = ReadPlan(staging, reason);
    SwapEnd end;
    if (!names) {
        // Without its plan a begun swap cannot be finished: it stays as it is.
        end = begun ? SwapEnd::Unfinished : SwapEnd::Undone;
    } else {
        Swap swap(std::move(targetFd), std::move(stagingFd), staging, std::move(*names));
        end = swap.Go(reason);
        // The Swap took the target descriptor, so the target is opened again for RemoveStaging.
        targetFd.Reset(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // An unfinished swap keeps its staging folder, so a later FinishStoppedSwap can resume it.
    if (end != SwapEnd::Unfinished)
        RemoveStaging(targetFd.Get(), staging);
    if (why)
        *why = reason;
    return end;
}

SwapEnd FinishStoppedSwap(const fs::path& target, bool removeLeftovers, std::string* why) {
    std::error_code ec;
    const fs::path staging = target / kStagingFolderName;
    const auto status = fs::symlink_status(staging, ec);
    if (!fs::is_directory(status))
        return SwapEnd::Nothing; // nothing of ours (a link in its place is not ours either)
    // The folder lock keeps two processes from resuming the same swap; while another process holds
    // it, the result is Busy.
    const auto lock = platform::FolderLock::TryLock(target);
    if (!lock)
        return SwapEnd::Busy;
    // Only a begun journal is resumed; a staging folder without one is leftover and is deleted
    // only when asked.
    if (fs::exists(fs::symlink_status(staging / kSwapJournalBegun, ec)))
        return SwapStagedFiles(target, why);
    if (removeLeftovers)
        platform::DeleteTree(staging);
    return SwapEnd::Nothing;
}

} // namespace zentavo::updater
