// Installing add-ons file by file: the parallel transfers into the staging folder and the
// placing of each add-on whose files all arrived. Apart from the full package's install
// (Installer.cpp): the two share only the mirror failover's URLs (MirrorUrl.h).
#include "addons/Installer.h"

#include <cstdint>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "addons/AddonPlacement.h"
#include "addons/AddonRollback.h"
#include "addons/MirrorUrl.h"
#include "addons/PathRules.h"
#include "addons/UpdateManager.h"
#include "addons/UpdateWorker.h"
#include "net/MultiFetcher.h"
#include "platform/DiskBudget.h"
#include "platform/FileOps.h"
#include "platform/WindowsPath.h"

namespace zentavo::addons {

namespace fs = std::filesystem;

namespace {

// Transfers at once when installing file by file. Six is what browsers open to one host and
// what mirrors are set up to serve one client: enough to hide the round trip of a distant
// mirror behind the other transfers, while more would only share the same line and count
// against a mirror's per-client limit.
constexpr int kParallelTransfers = 6;

// Bound of what a mirror may send for one file: far above any real add-on file, low enough
// that a broken or hostile mirror cannot fill the disk.
constexpr std::uint64_t kMostFileBytes = 512ull << 20;

// Whether every file of add-on `name` stays within the game's path limit where the add-on
// folder puts it (`windowsAddons`: the add-on folder as Windows names it; a linked add-on is
// reached through its link there too). The game cannot open a file beyond it, so such an
// add-on is refused whole, as an unpacked package refuses it. Paths that are not the add-on's
// are not fetched and do not count.
bool FitsThePathLimit(const std::string& windowsAddons, const std::string& name,
                      const std::vector<AddonFileRecord>& records) {
    for (const auto& record : records) {
        const auto parts = AddonFileComponents(record.path, name);
        if (!parts)
            continue;
        std::string windowsPath = windowsAddons;
        for (const auto& part : *parts)
            windowsPath = platform::JoinWindowsPath(std::move(windowsPath), part);
        if (!platform::FitsWindowsPathLimit(windowsPath))
            return false;
    }
    return true;
}

void MarkInstalled(RunContext& run, const std::string& name) {
    run.AddInstalled();
    run.EditCatalog([&](std::vector<AddonEntry>& catalog) {
        for (auto& entry : catalog) {
            if (entry.name == name)
                entry.state = AddonState::Installed;
        }
    });
    run.SendText(WM_ADDON_INSTALLED, name, 0);
}

// The transfers of a file-by-file install, all on the run's thread: up to
// kParallelTransfers at once on one MultiFetcher (and so over as many reused connections),
// started in plan order. The run waits for each file in plan order and the transfers move on
// only while it waits, so every message goes out from the run's thread in the order of a
// one-by-one install while the later files are fetched ahead.
class FileTransfers {
public:
    struct File {
        std::size_t addon; // index into the add-on names
        const AddonFileRecord* record;
    };
    enum class State : unsigned char { Pending, Done, Failed };

    FileTransfers(RunContext& run, std::vector<std::string> names, std::vector<File> files,
                  fs::path stagedRoot)
        : m_run(run), m_names(std::move(names)), m_files(std::move(files)),
          m_stagedRoot(std::move(stagedRoot)), m_firstMirror(run.Mirror()),
          m_fetcher(kParallelTransfers, run.StopOnly()), m_state(m_files.size(), State::Pending),
          m_mirrorOf(m_files.size()), m_retried(m_files.size(), 0),
          m_addonFailed(m_names.size(), 0) {}

    // Moves the transfers on until file `index` has arrived or failed; Pending only when the
    // run was stopped meanwhile. Transfers still under way when the object goes are cut
    // short and their files removed.
    State Wait(std::size_t index) {
        for (;;) {
            if (m_lackedRoom)
                return m_state[index] == State::Done ? State::Done : State::Failed;
            const bool started = StartMore();
            if (m_state[index] != State::Pending || m_run.StopRequested()) {
                // The requests of the files just started go out now, not only when the run
                // next waits for a file still under way.
                if (started)
                    Drive(0);
                return m_state[index];
            }
            // The stop comes from outside without a notification: looked at this often
            // while the network is quiet.
            Drive(50);
        }
    }

    // The files of add-on `addon` are not fetched: it fails as a whole. Before the first Wait.
    void Refuse(std::size_t addon) { m_addonFailed.at(addon) = 1; }

    // Whether a file was cut off for the disk's reserve: nothing more is started then, and
    // Wait hands back every file that has not arrived as failed.
    bool LackedDiskRoom() const { return m_lackedRoom; }

private:
    void Drive(int waitMs) {
        m_finished.clear();
        m_fetcher.Run(waitMs, m_finished);
        for (const auto& done : m_finished) {
            m_run.TimeLimit().AddArrived(done.bytes);
            Finished(done);
        }
        m_run.TimeLimit().SetUnderWay(m_fetcher.KnownBytesUnderWay());
    }

    // Starts files in plan order while transfers are free; true when a transfer was started.
    // A file of an add-on that has failed already is not fetched.
    bool StartMore() {
        bool any = false;
        while (m_next < m_files.size() && m_fetcher.HasFreeSlot() && !m_run.StopRequested() &&
               !m_lackedRoom) {
            const std::size_t index = m_next++;
            if (m_addonFailed[m_files[index].addon] != 0) {
                m_state[index] = State::Failed;
                continue;
            }
            bool started = false;
            try {
                const std::optional<fs::path> target = Target(m_files[index]);
                if (!target) {
                    m_state[index] = State::Done; // not part of the add-on: not fetched
                    continue;
                }
                started = Begin(index, *target, m_run.ActiveMirror());
            } catch (const std::exception&) {
                started = false;
            }
            if (!started)
                Fail(index);
            any = any || started;
        }
        return any;
    }

    bool Begin(std::size_t index, const fs::path& target, const std::string& mirror) {
        m_mirrorOf[index] = mirror;
        return m_fetcher.Start(index, OnMirror(m_files[index].record->url, m_firstMirror, mirror),
                               target, kMostFileBytes);
    }

    // A file that fails is fetched once more from the mirror the run moves to, if any
    // (MirrorAfterFailure); its slot has just come free for that.
    void Finished(const MultiFetcher::Finished& done) {
        const std::size_t index = static_cast<std::size_t>(done.tag);
        if (done.Delivered()) {
            m_state[index] = State::Done;
            return;
        }
        if (done.lackedDiskRoom)
            m_lackedRoom = true; // another mirror would send the same
        if (!m_run.StopRequested() && !m_lackedRoom && m_retried[index] == 0) {
            m_retried[index] = 1;
            try {
                const std::optional<std::string> next = m_run.MirrorAfterFailure(m_mirrorOf[index]);
                if (next) {
                    const std::optional<fs::path> target = Target(m_files[index]);
                    if (target && Begin(index, *target, *next))
                        return;
                }
            } catch (const std::exception&) {
            }
        }
        Fail(index);
    }

    void Fail(std::size_t index) {
        m_state[index] = State::Failed;
        m_addonFailed[m_files[index].addon] = 1;
        // An error page is no add-on file. (Left behind only when even its path cannot be
        // made: the staging folder goes at the end of the run anyway.)
        try {
            if (const std::optional<fs::path> target = Target(m_files[index])) {
                std::error_code ec;
                fs::remove(*target, ec);
            }
        } catch (const std::exception&) {
        }
    }

    // Where the file is staged, its folder made; nullopt when it is not fetched: a path
    // outside the add-on's own folder, or a link on the way. The staged folders checked and
    // made already are not looked at again: only the run writes below the staged root, so a
    // folder once checked stays what it was, and the file itself is opened without following
    // a link.
    std::optional<fs::path> Target(const File& file) {
        auto parts = AddonFileComponents(file.record->path, m_names[file.addon]);
        if (!parts)
            return std::nullopt;
        const std::string leaf = parts->back();
        parts->pop_back();
        fs::path folder = m_stagedRoot;
        for (const auto& part : *parts)
            folder /= fs::path(part);
        if (m_madeFolders.count(folder) == 0) {
            if (!ResolveBelowResolved(m_stagedRoot, *parts))
                return std::nullopt;
            std::error_code ec;
            fs::create_directories(folder, ec);
            m_madeFolders.insert(folder);
        }
        return folder / leaf;
    }

    RunContext& m_run;
    const std::vector<std::string> m_names;
    const std::vector<File> m_files;
    const fs::path m_stagedRoot;
    const std::string m_firstMirror; // the mirror the plan's URLs were made with
    MultiFetcher m_fetcher;
    std::vector<State> m_state;
    std::vector<std::string> m_mirrorOf; // the mirror of each file's latest transfer
    std::vector<char> m_retried;
    std::vector<char> m_addonFailed;
    std::set<fs::path> m_madeFolders;
    std::vector<MultiFetcher::Finished> m_finished;
    std::size_t m_next = 0;
    bool m_lackedRoom = false;
};

} // namespace

void InstallFileByFile(RunContext& run, const InstallPlan& plan) {
    const fs::path work = run.WorkFolder();
    if (work.empty())
        return;
    const fs::path stagedFolder = work / kStagedAddonsFolderName;
    platform::DeleteTree(stagedFolder); // left over from an interrupted run
    std::error_code ec;
    fs::create_directories(stagedFolder, ec);
    // Resolved once: each file then checks only its own components below it.
    const fs::path stagedRoot = fs::weakly_canonical(stagedFolder, ec);
    if (ec || stagedRoot.empty())
        return;
    const fs::path addonFolder = run.AddonFolder();

    std::vector<std::string> names;
    std::vector<FileTransfers::File> files;
    std::vector<std::size_t> tooLong;
    const std::string windowsAddons = platform::WindowsPathOf(addonFolder);
    for (const auto& [name, records] : plan.set) {
        for (const auto& record : records)
            files.push_back({names.size(), &record});
        if (!FitsThePathLimit(windowsAddons, name, records))
            tooLong.push_back(names.size());
        names.push_back(name);
    }
    const int total = plan.fileCount;
    int done = 0;
    std::optional<fs::path> lackedRoomIn; // the folder whose file system had no room left
    {
        FileTransfers fetch(run, names, files, stagedRoot);
        for (const std::size_t addon : tooLong)
            fetch.Refuse(addon);
        std::size_t index = 0;
        for (std::size_t a = 0; a < names.size(); ++a) {
            if (run.StopRequested())
                break;
            const std::vector<AddonFileRecord>& records = plan.set.at(names[a]);
            bool ok = true;
            for (const auto& record : records) {
                const FileTransfers::State state =
                    run.StopRequested() ? FileTransfers::State::Pending : fetch.Wait(index);
                if (state == FileTransfers::State::Pending || fetch.LackedDiskRoom()) {
                    ok = false; // stopped, or the disk is as full as it may get
                    break;
                }
                ++index;
                ok = ok && state == FileTransfers::State::Done;
                ++done;
                run.SendText(WM_UPDATE_PROGRESS, record.title, PercentOf(done, total));
            }
            const fs::path staged = stagedRoot / names[a];
            if (fetch.LackedDiskRoom()) {
                lackedRoomIn = stagedRoot;
                platform::DeleteTree(staged);
                break;
            }
            const std::optional<PlacementTarget> target =
                ok ? PlacementTargetOf(addonFolder, names[a]) : std::nullopt;
            if (target && !platform::HasRoomToMove({staged}, target->folder)) {
                lackedRoomIn = addonFolder;
                platform::DeleteTree(staged);
                break;
            }
            if (target && PlaceAndKeep(staged, *target, names[a],
                                       RollbackFolderOf(run.Manager().Context().GetStagingFolder(),
                                                        run.Edition())))
                MarkInstalled(run, names[a]);
            else
                platform::DeleteTree(staged);
            if (!ok && run.StopRequested())
                break;
        }
    } // transfers still under way (after a stop) end here
    run.TimeLimit().SetUnderWay(0);
    platform::DeleteTree(stagedFolder);
    if (lackedRoomIn)
        throw platform::NoDiskRoom(*lackedRoomIn);
}

} // namespace zentavo::addons
