#include "platform/FileOps.h"

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// A read-only folder keeps its entries from being deleted (for anyone but root); the
// shell's silent delete removes read-only items too, so write access is granted first.
void MakeWritable(const fs::path& path) {
    std::error_code ec;
    if (!IsRealFolder(path))
        return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec)
        return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

// A file or link moved to another file system: copied beside the target, renamed over it,
// and only then removed at the source, so the target is never half-written.
bool CopyThenDelete(const fs::path& from, const fs::path& to) {
    static std::atomic<unsigned> counter{0};
    const fs::path temp =
        to.parent_path() / ("." + to.filename().string() + ".move-" + std::to_string(counter++));
    std::error_code ec;
    fs::remove(temp, ec);
    if (fs::is_symlink(from, ec))
        fs::copy_symlink(from, temp, ec);
    else
        fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    fs::remove(from, ec);
    return !ec;
}

bool MoveEntry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (IsRealFolder(from)) {
        if (Exists(to) && !IsRealFolder(to))
            return false; // a folder does not replace a file
        if (!Exists(to)) {
            fs::rename(from, to, ec);
            if (!ec)
                return true;
            fs::create_directory(to, from, ec);
            if (ec)
                return false;
        }
        // Listed first: entries leave the folder while it is being read otherwise.
        std::vector<fs::path> entries;
        for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            entries.push_back(it->path());
        }
        if (ec)
            return false;
        bool all = true;
        for (const fs::path& entry : entries)
            all = MoveEntry(entry, to / entry.filename()) && all;
        if (all)
            fs::remove(from, ec);
        return all && !ec;
    }

    if (IsRealFolder(to))
        return false; // a file does not replace a folder
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    if (ec != std::errc::cross_device_link)
        return false;
    return CopyThenDelete(from, to);
}

} // namespace

bool DeleteTree(const fs::path& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && Exists(path)) {
        MakeWritable(path);
        fs::remove_all(path, ec);
    }
    return !Exists(path);
}

bool MergeMove(const fs::path& from, const fs::path& to) {
    if (from.empty() || to.empty() || !Exists(from))
        return false;
    // Moving a folder into itself would never end.
    if (IsInside(to, from))
        return false;
    std::error_code ec;
    if (to.has_parent_path())
        fs::create_directories(to.parent_path(), ec);
    if (ec)
        return false;
    return MoveEntry(from, to);
}

} // namespace zentavo::platform
