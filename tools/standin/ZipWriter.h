#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentavo::standin {

// Writes a zip archive the way a Windows packer does: entry names are the bytes given (the
// caller passes legacy-code-page names), no UTF-8 flag, folders as entries ending in "/".
class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& archive);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool IsOpen() const { return m_zip != nullptr; }
    bool AddFolder(const std::string& name, std::time_t mtime);
    bool AddFile(const std::string& name, std::string_view data, std::time_t mtime);
    // Finishes the archive; false when anything failed on the way.
    bool Close();

private:
    bool Add(const std::string& name, std::string_view data, std::time_t mtime, bool folder);

    void* m_zip = nullptr;
    bool m_ok = true;
};

} // namespace zentavo::standin
