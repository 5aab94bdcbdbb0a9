#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace Json {
class Value;
}

namespace zentavo::standin {

// The users' application folders on disk:
//   DATA/cloud/users/<user, percent-encoded>/app_folder/...   the files themselves
//   DATA/cloud/users/<user, percent-encoded>/meta.json        file ids, revisions, deletions
// A file put into app_folder by hand (a test seeding an account) is listed like an upload.
// Remote paths are UTF-8, "/"-separated, relative to the application folder.
class CloudFiles {
public:
    explicit CloudFiles(std::filesystem::path root) : m_root(std::move(root)) {}

    enum class Result { Ok, NotFound, IsFolder, Exists, BadPath, IoError };

    // The listing of a folder ("" = the application folder itself) in the service's shape:
    // the folder's own members and `files`, with deleted entries marked is_deleted.
    Result List(const std::string& user, const std::string& path, Json::Value& out);
    Result Read(const std::string& user, const std::string& path, std::string& bytes);
    Result Write(const std::string& user, const std::string& path, const std::string& bytes,
                 bool overwrite, Json::Value& out);
    Result Delete(const std::string& user, const std::string& path);

    std::filesystem::path AppFolder(const std::string& user) const;

private:
    std::filesystem::path UserFolder(const std::string& user) const;
    Json::Value LoadMeta(const std::string& user) const;
    void SaveMeta(const std::string& user, const Json::Value& meta) const;
    Json::Value Describe(const std::filesystem::path& file, const std::string& rel,
                         Json::Value& meta, bool& metaChanged) const;

    std::filesystem::path m_root;
    std::mutex m_mutex;
};

// "/a/b" or "a\\b" -> "a/b"; empty when the path climbs out or is malformed. `allowRoot`
// lets "" and "/" through as the application folder itself.
bool NormaliseRemotePath(const std::string& text, bool allowRoot, std::string& out);

} // namespace zentavo::standin
