/*
 * Test helpers for the file system and the environment. TempDir creates a folder with a random
 * name and removes its whole tree on destruction; ScopedEnv records the first earlier value of
 * each variable it changes and restores them all when it ends. FakeHome builds a home inside its
 * own TempDir and points the XDG, HOME and WINEPREFIX variables into it; its members end in
 * reverse order, so the variables are restored before the folder is removed. The remaining
 * functions read and write whole files and trees, and poll for a file that appears in one rename.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zentavo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false for an existing name, so a clash is retried with fresh random
    // numbers; the error_code form keeps a failure from throwing until all 100 attempts are spent.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("zentavo-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only leftovers of a test removable before deleting the tree. A link is left
    // alone: changing it would change what it points to, possibly outside this folder.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // An error on one entry only skips that entry instead of ending the walk.
        std::error_code entryEc;
        // The folder is visited before the iterator descends into it, so adding owner rights here
        // makes an unreadable folder enterable and emptiable; rights are added, not replaced.
        if (!it->is_symlink(entryEc))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entryEc);
    }
    // Errors are ignored so the destructor never throws.
    fs::remove_all(m_path, ec);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first Set of a name records its value, so after several Sets the value restored is
    // the one from before this object touched it.
    if (!m_saved.count(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

FakeHome::FakeHome() {
    fs::create_directories(Documents());
    fs::create_directories(DataHome());
    m_env.Set("HOME", Home().string());
    m_env.Set("XDG_DOCUMENTS_DIR", Documents().string());
    m_env.Set("XDG_DATA_HOME", DataHome().string());
    m_env.Set("XDG_CONFIG_HOME", (Home() / ".config").string());
    m_env.Set("WINEPREFIX", WinePrefix().string());
    // A desktop session of its own: the window's single-instance lock and socket live here.
    const fs::path runtime = Home() / ".run";
    fs::create_directories(runtime);
    // Owner rights only (0700), the mode expected for an XDG runtime folder.
    fs::permissions(runtime, fs::perms::owner_all);
    m_env.Set("XDG_RUNTIME_DIR", runtime.string());
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file throws instead of giving an empty string.
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const fs::path& file, std::string_view bytes) {
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeTree(const fs::path& root, const FileTree& tree) {
    for (const auto& [rel, bytes] : tree) {
        // The value "/" stands for a folder; every other value is written as a file's bytes.
        if (bytes == "/")
            fs::create_directories(root / rel);
        else
            WriteAll(root / rel, bytes);
    }
}

FileTree ReadTree(const fs::path& root) {
    FileTree tree;
    if (!fs::exists(root))
        return tree;
    // Paths are relative, e.g. root/sub/a.lua becomes "sub/a.lua". is_directory follows links, so
    // a linked folder appears as "/" without being descended into, and a linked file's target
    // bytes are read.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(entry.path(), root).string();
        tree[rel] = entry.is_directory() ? "/" : ReadAll(entry.path());
    }
    return tree;
}

std::optional<std::string> WaitForFile(const fs::path& file, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code ec;
        // The file is checked before the deadline, so a limit of 0 still looks once; it relies on
        // the writer renaming the file into place, so existing means complete.
        if (fs::exists(file, ec))
            return ReadAll(file);
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zentavo::test
