#pragma once

// Test doubles shared by the backup and add-on save tests: an in-memory cloud folder, a
// status sink that records every text, and zip helpers that write and read archives with
// minizip directly, so tests can build archives our own packer would never make.

#include <unzip.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "TempDir.h"
#include "backup/CloudStorage.h"
#include "backup/StatusSink.h"

namespace zentavo::test {

class NullProgress final : public IXFerinfo {
public:
    int OnXferInfo(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override { return 0; }
};

class RecordingStatus final : public IStatusSink {
public:
    void SetStatus(const std::string& utf8) override { texts.push_back(utf8); }
    std::vector<std::string> texts;
};

// The application folder as a map from path to bytes ("history/X/1.zip" lies in folders
// "history" and "history/X", listed as such). Each call can be made to fail.
class FakeCloud final : public ICloudStorage {
public:
    bool ListFolder(const std::string& path, std::vector<CloudEntry>& entries) override {
        if (failList || (!path.empty() && failListBelow))
            return false;
        const std::string prefix = path.empty() ? "" : path + "/";
        std::set<std::string> subFolders;
        bool found = path.empty();
        for (const auto& [name, bytes] : files) {
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            found = true;
            const std::string rest = name.substr(prefix.size());
            const auto slash = rest.find('/');
            if (slash != std::string::npos) {
                subFolders.insert(rest.substr(0, slash));
                continue;
            }
            CloudEntry entry{rest, "2026-12-14 06:00:00", "file", path + "/" + rest};
            entry.size = bytes.size();
            entries.push_back(entry);
        }
        if (path.empty())
            subFolders.insert(folders.begin(), folders.end());
        for (const auto& name : subFolders)
            entries.push_back({name, "2026-12-14 06:00:00", "folder", path + "/" + name});
        // The service answers a folder that is not there with an error.
        return found;
    }
    bool DeleteEntry(const std::string& remotePath) override {
        if (failDelete)
            return false;
        files.erase(Name(remotePath));
        return true;
    }
    bool DownloadFile(const std::string& remotePath, std::string& out, std::uint64_t maxBytes,
                      IXFerinfo* progress) override {
        receivers[Name(remotePath)] = progress;
        if (failDownload)
            return false;
        auto it = files.find(Name(remotePath));
        // The service answers a missing file with an error text, not a failed transfer.
        const std::string body = it == files.end()
                                     ? std::string(R"({"code":"404","msg":"file not exist"})")
                                     : it->second;
        if (body.size() > maxBytes)
            return false;
        out += body;
        return true;
    }
    bool DownloadToFile(const std::string& remotePath, const std::filesystem::path& file,
                        std::uint64_t maxBytes, IXFerinfo* progress) override {
        std::string body;
        if (!DownloadFile(remotePath, body, maxBytes, progress)) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
            return false;
        }
        WriteAll(file, body);
        return true;
    }
    bool UploadFile(const std::string& remotePath, const std::filesystem::path& local,
                    IXFerinfo* progress) override {
        uploads.push_back(Name(remotePath));
        receivers[Name(remotePath)] = progress;
        if (failUploadOf == Name(remotePath) ||
            (!failUploadUnder.empty() && Name(remotePath).rfind(failUploadUnder, 0) == 0))
            return false;
        files[Name(remotePath)] = ReadAll(local);
        return true;
    }

    static std::string Name(const std::string& remotePath) {
        return remotePath.rfind('/', 0) == 0 ? remotePath.substr(1) : remotePath;
    }

    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> uploads;
    std::map<std::string, IXFerinfo*> receivers; // the progress receiver of the last transfer
    bool failList = false;
    bool failDelete = false;
    bool failDownload = false;
    std::string failUploadOf;    // the name whose upload fails
    std::string failUploadUnder; // uploads of names that begin so fail
    bool failListBelow = false;  // listings of sub-folders fail
};

struct ZipItem {
    std::string name; // stored bytes of the entry name
    std::string data;
    bool folder = false;
};

// Writes the entries exactly as given (names unchecked), deflated.
inline void MakeZip(const std::filesystem::path& archive, const std::vector<ZipItem>& items) {
    zipFile zf = zipOpen(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        throw std::runtime_error("cannot create " + archive.string());
    for (const auto& item : items) {
        zip_fileinfo info{};
        info.tmz_date = {0, 0, 12, 14, 11, 2026};
        info.external_fa = item.folder ? 0x10 : 0x20;
        if (zipOpenNewFileInZip(zf, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, 9) != ZIP_OK)
            throw std::runtime_error("cannot add " + item.name);
        if (!item.data.empty())
            zipWriteInFileInZip(zf, item.data.data(), static_cast<unsigned>(item.data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

struct ZipListing {
    std::string name; // stored bytes
    std::string data;
    unsigned long externalAttributes = 0;
};

// Every entry of an archive, in central-directory order, with its data.
inline std::vector<ZipListing> ReadZip(const std::filesystem::path& archive) {
    std::vector<ZipListing> out;
    unzFile uf = unzOpen(archive.c_str());
    if (!uf)
        throw std::runtime_error("cannot open " + archive.string());
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info info{};
        char name[1024] = {};
        unzGetCurrentFileInfo(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        ZipListing entry{name, {}, info.external_fa};
        if (unzOpenCurrentFile(uf) == UNZ_OK) {
            char buf[4096];
            for (int n; (n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0;)
                entry.data.append(buf, static_cast<std::size_t>(n));
            unzCloseCurrentFile(uf);
        }
        out.push_back(std::move(entry));
    }
    unzClose(uf);
    return out;
}

inline std::vector<std::string> NamesOf(const std::vector<ZipListing>& listing) {
    std::vector<std::string> names;
    for (const auto& e : listing)
        names.push_back(e.name);
    return names;
}

// Every file below a folder, relative path -> bytes ("/" separators).
inline std::map<std::string, std::string> TreeOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    if (!std::filesystem::exists(root))
        return tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).generic_string();
        tree[rel] = e.is_directory() ? std::string("<dir>") : ReadAll(e.path());
    }
    return tree;
}

} // namespace zentavo::test
