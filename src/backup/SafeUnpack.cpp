#include "backup/SafeUnpack.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <vector>

#include "net/ZipArchiver.h"
#include "platform/FileIo.h"
#include "platform/FileOps.h"

namespace zentavo {

namespace fs = std::filesystem;

namespace {

// A new, empty folder beside `destination`, on the same file system so that moving files
// out of it is a rename.
fs::path FreshSibling(const fs::path& destination, const std::string& tag) {
    std::random_device rd;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const fs::path candidate =
            destination.parent_path() /
            ("." + destination.filename().string() + "." + tag + "-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec))
            return candidate;
    }
    return {};
}

bool MovePath(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return false;
    // A mount point at or inside the destination: the platform's move copies beside the
    // target and renames over it (a link as a link), so the target is never half-written.
    return platform::MergeMove(from, to);
}

bool IsReadOnly(const fs::file_status& st) {
    return fs::is_regular_file(st) &&
           (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

class Installer {
public:
    Installer(fs::path destination, std::string* error)
        : m_dest(std::move(destination)), m_error(error) {}

    ~Installer() {
        std::error_code ec;
        if (!m_work.empty())
            fs::remove_all(m_work, ec);
        if (!m_saved.empty() && !m_keepSaved)
            fs::remove_all(m_saved, ec);
    }

    bool Run(const fs::path& archive) {
        if (!CreateDestination())
            return Fail("cannot create " + m_dest.string());
        m_work = FreshSibling(m_dest, "unpack");
        if (m_work.empty())
            return Fail("cannot create a working folder beside " + m_dest.string());
        if (!Unzip(archive, m_work))
            return Fail("the archive cannot be unpacked");

        std::vector<fs::path> entries;
        if (!Collect(entries))
            return false;
        for (const auto& rel : entries) {
            if (!Place(rel))
                return false;
        }
        return true;
    }

private:
    struct Step {
        fs::path target;
        bool createdFolder = false;
        fs::path original; // where the replaced file waits; empty when nothing was replaced
    };

    bool CreateDestination() {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path p = m_dest; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
             p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, ec))
                return false;
            m_steps.push_back({*it, true, {}});
        }
        m_destinationSteps = m_steps.size();
        return fs::is_directory(m_dest, ec);
    }

    bool Collect(std::vector<fs::path>& entries) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(m_work, ec), end; it != end; it.increment(ec)) {
            if (ec)
                break;
            const auto st = it->symlink_status(ec);
            if (!fs::is_directory(st) && !fs::is_regular_file(st))
                return Fail("the archive holds something other than files and folders");
            entries.push_back(it->path().lexically_relative(m_work));
        }
        if (ec)
            return Fail("cannot read the unpacked files");
        // A folder sorts before what it holds.
        std::sort(entries.begin(), entries.end());
        return true;
    }

    bool Place(const fs::path& rel) {
        const fs::path source = m_work / rel;
        const fs::path target = m_dest / rel;
        std::error_code ec;
        const auto sourceStatus = fs::symlink_status(source, ec);
        const auto targetStatus = fs::symlink_status(target, ec);

        if (fs::is_directory(sourceStatus)) {
            if (!fs::exists(targetStatus)) {
                if (!fs::create_directory(target, ec))
                    return Fail("cannot create " + target.string());
                m_steps.push_back({target, true, {}});
                return true;
            }
            if (fs::is_directory(fs::status(target, ec)))
                return true;
            return Fail("a file stands where the archive has the folder " + target.string());
        }

        Step step{target, false, {}};
        if (fs::exists(targetStatus)) {
            if (fs::is_directory(targetStatus))
                return Fail("a folder stands where the archive has the file " + target.string());
            if (IsReadOnly(targetStatus))
                return Fail(target.string() + " is read-only");
            if (m_saved.empty() && (m_saved = FreshSibling(m_dest, "replaced")).empty())
                return Fail("cannot create a folder for the replaced files");
            step.original = m_saved / rel;
            fs::create_directories(step.original.parent_path(), ec);
            if (!KeepOriginal(target, targetStatus, step.original))
                return Fail("cannot keep a copy of " + target.string());
        }
        m_steps.push_back(step);
        // The rename replaces the old file in one step: a crash leaves the old file or the
        // new one in place, never neither.
        if (!MovePath(source, target))
            return Fail("cannot write " + target.string());
        return true;
    }

    // A second name for the file about to be replaced (a hard link costs no copy); a link
    // that stands in the way is moved aside itself, so nothing is written through it.
    static bool KeepOriginal(const fs::path& target, const fs::file_status& st,
                             const fs::path& keep) {
        std::error_code ec;
        if (fs::is_symlink(st))
            return MovePath(target, keep);
        fs::create_hard_link(target, keep, ec);
        if (!ec)
            return true;
        return fs::copy_file(target, keep, ec) && !ec;
    }

    bool Fail(const std::string& why) {
        std::error_code ec;
        fs::remove_all(m_work, ec);
        m_work.clear();
        std::string text = why;
        if (RollBack()) {
            fs::remove_all(m_saved, ec);
            m_saved.clear();
        } else {
            m_keepSaved = true;
            text += "; some replaced files could not be put back and wait in " + m_saved.string();
        }
        // The folders made for the destination itself go last: the working folders may
        // have been inside the first of them.
        for (std::size_t i = m_destinationSteps; i-- > 0;)
            fs::remove(m_steps[i].target, ec); // only when empty
        m_steps.clear();
        if (m_error)
            *m_error = text;
        return false;
    }

    // Undoes every step after the destination's own folders; true when each replaced file
    // is back in its place.
    bool RollBack() {
        bool whole = true;
        std::error_code ec;
        for (std::size_t i = m_steps.size(); i-- > m_destinationSteps;) {
            const Step& step = m_steps[i];
            if (step.original.empty())
                fs::remove(step.target, ec); // a created folder only goes when empty
            else if (!MovePath(step.original, step.target))
                whole = false;
        }
        return whole;
    }

    fs::path m_dest;
    std::string* m_error;
    fs::path m_work;
    fs::path m_saved;
    bool m_keepSaved = false;
    std::vector<Step> m_steps;
    std::size_t m_destinationSteps = 0; // leading steps that created the destination
};

} // namespace

bool InstallArchive(const fs::path& archive, const fs::path& destination, std::string* error) {
    fs::path dest = destination.lexically_normal();
    if (!dest.has_filename())
        dest = dest.parent_path(); // "userdata/" names the same folder as "userdata"
    if (dest.empty() || !dest.has_parent_path())
        return false;
    Installer installer(dest, error);
    return installer.Run(archive);
}

bool InstallDownloadedArchive(std::string_view bytes, const fs::path& stagingFile,
                              const fs::path& destination, std::string* error) {
    std::string why;
    bool installed = false;
    if (platform::SaveFileAtomic(stagingFile, bytes, &why))
        installed = InstallArchive(stagingFile, destination, &why);
    else
        why = "cannot write the staging file: " + why;
    std::error_code ec;
    fs::remove(stagingFile, ec);
    if (!installed && error)
        *error = why;
    return installed;
}

} // namespace zentavo
