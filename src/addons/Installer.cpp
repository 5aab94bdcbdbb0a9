#include "addons/Installer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "addons/AddonConfig.h"
#include "addons/AddonPlacement.h"
#include "addons/Catalog.h"
#include "addons/InfoIni.h"
#include "addons/PathRules.h"
#include "addons/UpdateManager.h"
#include "addons/UpdateWorker.h"
#include "net/HttpClient.h"
#include "net/ZipArchiver.h"
#include "platform/FileIo.h"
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

// Bounds of what a mirror may send: far above any real package or add-on file, low enough
// that a broken or hostile mirror cannot fill the disk.
constexpr std::uint64_t kMostPackageBytes = 4ull << 30;
constexpr std::uint64_t kMostFileBytes = 512ull << 20;

bool HttpOk(int result, const HttpClient& http) {
    return result == 0 && http.LastResponseCode() < 400;
}

// `url` (made from the run's first mirror) on the mirror the run uses now.
std::string OnMirror(const std::string& url, const std::string& first, const std::string& now) {
    if (now == first || !url.starts_with(first))
        return url;
    return now + url.substr(first.size());
}

// Downloads `url` (made from the run's first mirror) into `file`; when the mirror fails it,
// once more from the mirror the run moves to (MirrorAfterFailure), if any.
bool FetchWithFailover(RunContext& run, HttpClient& http, const std::string& url,
                       const std::string& firstMirror, const fs::path& file,
                       std::uint64_t maxBytes, IXFerinfo* progress) {
    std::string mirror = run.ActiveMirror();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int result = http.GetToFile(OnMirror(url, firstMirror, mirror), file, maxBytes,
                                          progress);
        if (HttpOk(result, http))
            return true;
        if (run.StopRequested() || attempt > 0)
            break;
        const std::optional<std::string> next = run.MirrorAfterFailure(mirror);
        if (!next)
            break;
        mirror = *next;
    }
    std::error_code ec;
    fs::remove(file, ec); // an error page is no add-on file
    return false;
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

// The transfers of a file-by-file install: up to kParallelTransfers workers, each with a
// client (and so a connection) of its own, take the files in plan order and stage them. The
// run's thread waits for each file in plan order, so every message still goes out from that
// one thread in the order of a one-by-one install; the workers meanwhile fetch ahead.
class ParallelFetch {
public:
    struct File {
        std::size_t addon; // index into the add-on names
        const AddonFileRecord* record;
    };
    enum class State : unsigned char { Pending, Done, Failed };

    ParallelFetch(RunContext& run, std::vector<std::string> names, std::vector<File> files,
                  fs::path stagedRoot)
        : m_run(run), m_names(std::move(names)), m_files(std::move(files)),
          m_stagedRoot(std::move(stagedRoot)), m_firstMirror(run.Mirror()),
          m_state(m_files.size(), State::Pending), m_addonFailed(m_names.size(), 0) {}

    ~ParallelFetch() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        for (auto& worker : m_workers)
            worker.join();
    }

    void Start() {
        const std::size_t count =
            std::min<std::size_t>(kParallelTransfers, m_files.size());
        for (std::size_t i = 0; i < count; ++i)
            m_workers.emplace_back([this] { Work(); });
    }

    // Waits for file `index`; Pending only when the run was stopped meanwhile.
    State Wait(std::size_t index) {
        std::unique_lock lock(m_mutex);
        // The stop comes from outside without a notification: looked at now and then.
        while (m_state[index] == State::Pending && !m_run.StopRequested())
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        return m_state[index];
    }

private:
    void Work() {
        HttpClient http; // one per worker: its connection is reused for every file it takes
        for (;;) {
            std::size_t index = 0;
            bool skip = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_quit || m_next >= m_files.size() || m_run.StopRequested())
                    return;
                index = m_next++;
                skip = m_addonFailed[m_files[index].addon] != 0;
            }
            bool ok = false;
            if (!skip) {
                try {
                    ok = Fetch(http, m_files[index]);
                } catch (const std::exception&) {
                    ok = false;
                }
            }
            {
                std::lock_guard lock(m_mutex);
                m_state[index] = ok ? State::Done : State::Failed;
                if (!ok)
                    m_addonFailed[m_files[index].addon] = 1;
            }
            m_changed.notify_all();
        }
    }

    // The staged folders checked and made already (by any worker) are not looked at again:
    // only the run writes below the staged root, so a folder once checked stays what it was,
    // and the file itself is opened without following a link.
    bool Fetch(HttpClient& http, const File& file) {
        const std::string& name = m_names[file.addon];
        // A path outside the add-on's own folder is not part of it and is not fetched.
        auto parts = AddonFileComponents(file.record->path, name);
        if (!parts)
            return true;
        const std::string leaf = parts->back();
        parts->pop_back();
        fs::path folder = m_stagedRoot;
        for (const auto& part : *parts)
            folder /= fs::path(part);
        bool known = false;
        {
            std::lock_guard lock(m_mutex);
            known = m_madeFolders.count(folder) != 0;
        }
        if (!known) {
            if (!ResolveBelowResolved(m_stagedRoot, *parts))
                return true; // a link on the way: not fetched
            std::error_code ec;
            fs::create_directories(folder, ec);
            std::lock_guard lock(m_mutex);
            m_madeFolders.insert(folder);
        }
        return FetchWithFailover(m_run, http, file.record->url, m_firstMirror, folder / leaf,
                                 kMostFileBytes, m_run.StopOnly());
    }

    RunContext& m_run;
    const std::vector<std::string> m_names;
    const std::vector<File> m_files;
    const fs::path m_stagedRoot;
    const std::string m_firstMirror; // the mirror the plan's URLs were made with
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<State> m_state;
    std::vector<char> m_addonFailed;
    std::set<fs::path> m_madeFolders;
    std::size_t m_next = 0;
    bool m_quit = false;
    std::vector<std::thread> m_workers;
};

} // namespace

bool InstallFullPackage(RunContext& run, const InstallPlan& plan, const AddonConfig& config) {
    const fs::path staging = run.WorkFolder();
    if (staging.empty())
        return false;
    const fs::path packageFile = staging / kPackageFileName;
    const fs::path unpacked = staging / kPackageFolderName;
    // Streamed to the staging file as it arrives: the package is never held in memory, and
    // the file is not synced, as it is unpacked and deleted at once.
    const std::string firstMirror = run.ActiveMirror();
    if (!FetchWithFailover(run, run.Http(), firstMirror + "Interface.zip", firstMirror,
                           packageFile, kMostPackageBytes, &run.Manager()) ||
        run.StopRequested()) {
        platform::DeleteTree(packageFile);
        return false;
    }
    platform::DeleteTree(unpacked);
    // The package's entries ("Interface/<add-on>/...") end up below the game folder: the
    // path limit counts them from there, not from the work folder they pass through.
    UnzipOptions options;
    options.windowsDestination = platform::WindowsPathOf(run.GameFolder());
    const bool unpackedOk = Unzip(packageFile, unpacked, options);
    platform::DeleteTree(packageFile);
    if (!unpackedOk || run.StopRequested()) {
        platform::DeleteTree(unpacked);
        return false;
    }

    const fs::path addonFolder = run.AddonFolder();
    const PlacementFolders placement = PlacementFoldersOf(addonFolder);
    for (const auto& [name, files] : plan.set) {
        if (run.StopRequested())
            break;
        const fs::path source = unpacked / "Interface" / name;
        std::error_code ec;
        if (fs::is_directory(source, ec) && FindInfoIni(source))
            PlaceAddon(source, addonFolder / name, placement);
    }
    platform::DeleteTree(unpacked);

    // The states follow what the folder now holds, not what the package promised.
    const std::vector<AddonEntry> now =
        CompareWithLocal(config, ScanAddonFolder(addonFolder), run.UninstallList());
    std::vector<std::string> installed;
    run.EditCatalog([&](std::vector<AddonEntry>& catalog) {
        for (auto& entry : catalog) {
            for (const auto& fresh : now) {
                if (fresh.name != entry.name)
                    continue;
                if (fresh.state == AddonState::Installed && entry.state != AddonState::Installed &&
                    plan.set.count(entry.name))
                    installed.push_back(entry.name);
                entry.state = fresh.state;
            }
        }
    });
    for (const auto& name : installed) {
        run.AddInstalled();
        run.SendText(WM_ADDON_INSTALLED, name, 0);
    }
    return true;
}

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
    const PlacementFolders placement = PlacementFoldersOf(addonFolder);

    std::vector<std::string> names;
    std::vector<ParallelFetch::File> files;
    for (const auto& [name, records] : plan.set) {
        for (const auto& record : records)
            files.push_back({names.size(), &record});
        names.push_back(name);
    }
    const int total = plan.fileCount;
    int done = 0;
    {
        ParallelFetch fetch(run, names, files, stagedRoot);
        fetch.Start();
        std::size_t index = 0;
        for (std::size_t a = 0; a < names.size(); ++a) {
            if (run.StopRequested())
                break;
            const std::vector<AddonFileRecord>& records = plan.set.at(names[a]);
            bool ok = true;
            for (const auto& record : records) {
                const ParallelFetch::State state =
                    run.StopRequested() ? ParallelFetch::State::Pending : fetch.Wait(index);
                if (state == ParallelFetch::State::Pending) {
                    ok = false; // stopped
                    break;
                }
                ++index;
                ok = ok && state == ParallelFetch::State::Done;
                ++done;
                run.SendText(WM_UPDATE_PROGRESS, record.title, PercentOf(done, total));
            }
            const fs::path staged = stagedRoot / names[a];
            if (ok && PlaceAddon(staged, addonFolder / names[a], placement))
                MarkInstalled(run, names[a]);
            else
                platform::DeleteTree(staged);
            if (!ok && run.StopRequested())
                break;
        }
    } // the workers end here: a stop has already cut their transfers short
    platform::DeleteTree(stagedFolder);
}

} // namespace zentavo::addons
