#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zentavo::test {

// A fresh folder below the system's temporary folder, removed with everything in it when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, removes) environment variables for the life of the object and
// puts the previous values back afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A home of its own for a test: HOME, XDG_DOCUMENTS_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR and WINEPREFIX all point into one temporary folder, so nothing touches the
// real ones.
class FakeHome {
public:
    FakeHome();

    const std::filesystem::path& Home() const { return m_dir.Path(); }
    std::filesystem::path Documents() const { return m_dir / "Documents"; }
    std::filesystem::path DataHome() const { return m_dir / ".local/share"; }
    std::filesystem::path WinePrefix() const { return m_dir / ".wine"; }
    ScopedEnv& Env() { return m_env; }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

std::string ReadAll(const std::filesystem::path& file);
void WriteAll(const std::filesystem::path& file, std::string_view bytes);

// A folder's contents as a map: path relative to the folder -> the file's bytes, or "/" for
// a folder.
using FileTree = std::map<std::string, std::string>;
// Lays the tree out below `root` (folders and files, missing parents created).
void MakeTree(const std::filesystem::path& root, const FileTree& tree);
// What is below `root` (empty when it does not exist).
FileTree ReadTree(const std::filesystem::path& root);

// The text of a file that a program started in the background writes (in one rename), once
// it is there; nullopt when it has not appeared within `limit`.
std::optional<std::string> WaitForFile(const std::filesystem::path& file,
                                       std::chrono::milliseconds limit);

} // namespace zentavo::test
