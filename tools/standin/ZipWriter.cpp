/*
 * Wraps minizip to write a new archive entry by entry. Each Add opens an entry, writes its bytes
 * and closes it, and any failure clears m_ok, which Close reports after finishing the archive.
 */
#include "ZipWriter.h"

#include <minizip/zip.h>

namespace zentavo::standin {

ZipWriter::ZipWriter(const std::filesystem::path& archive) {
    m_zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    m_ok = m_zip != nullptr;
}

// Finishes the archive if the caller did not; a second Close returns false because m_zip is
// already null.
ZipWriter::~ZipWriter() {
    Close();
}

bool ZipWriter::AddFolder(const std::string& name, std::time_t mtime) {
    return Add(name, {}, mtime, true);
}

bool ZipWriter::AddFile(const std::string& name, std::string_view data, std::time_t mtime) {
    return Add(name, data, mtime, false);
}

bool ZipWriter::Add(const std::string& name, std::string_view data, std::time_t mtime,
                    bool folder) {
    if (!m_zip)
        return false;
    zip_fileinfo info{};
    std::tm parts{};
    // std::tm counts months from 0, as the zip date does, and counts years from 1900, so the year
    // is made a full year below.
    localtime_r(&mtime, &parts);
    info.tmz_date.tm_sec = static_cast<uInt>(parts.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(parts.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(parts.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(parts.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(parts.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(parts.tm_year + 1900);
    info.external_fa = folder ? 0x10 : 0x20; // FILE_ATTRIBUTE_DIRECTORY / _ARCHIVE
    const int method = folder ? 0 : Z_DEFLATED;
    // The zip64 flag is set only for data of 0xFFFFFFFF bytes or more.
    const int zip64 = data.size() >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip64(m_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                              Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK) {
        m_ok = false;
        return false;
    }
    bool ok = true;
    if (!data.empty())
        ok = zipWriteInFileInZip(m_zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    // The entry is closed even after a failed write, and both steps must succeed.
    ok = zipCloseFileInZip(m_zip) == ZIP_OK && ok;
    m_ok = m_ok && ok;
    return ok;
}

bool ZipWriter::Close() {
    if (!m_zip)
        return false;
    const bool closed = zipClose(m_zip, nullptr) == ZIP_OK;
    m_zip = nullptr;
    return closed && m_ok;
}

} // namespace zentavo::standin
