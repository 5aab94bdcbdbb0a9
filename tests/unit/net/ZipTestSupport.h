/*
 * Support for the ZIP tests. Archives are read back through minizip's unzip API with names kept as
 * raw stored bytes. Archives can also be written entry by entry through minizip's zip API, with
 * the compressed bytes, CRC and size open to override. The remaining helpers check results through
 * a shell command, permission bits and a sorted file tree.
 */
#pragma once

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Codec.h"

namespace zentavo::test {

// The legacy-code-page bytes of a name the test knows to be representable.
inline std::string Gbk(const std::string& utf8) {
    // value() is called unchecked, so use this only for names that are known to convert.
    return platform::Utf8ToGbk(utf8).value();
}

// One entry as stored in an archive, read back with minizip.
struct StoredEntry {
    // The raw name is kept exactly as stored, with no code-page conversion, so GBK names compare
    // against Gbk().
    std::string rawName;
    unsigned long flag = 0;
    unsigned long externalAttr = 0;
    unsigned long method = 0;
    tm_unz date{};
};

inline std::vector<StoredEntry> ListArchive(const std::filesystem::path& archive) {
    std::vector<StoredEntry> entries;
    // An archive that cannot be opened gives an empty list, the same as an archive with no
    // entries.
    unzFile zip = unzOpen64(archive.c_str());
    if (zip == nullptr)
        return entries;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[1024] = {};
        // At most 1023 name bytes fit in the buffer; the extra field and the comment are not read.
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0);
        entries.push_back({std::string(name, info.size_filename), info.flag, info.external_fa,
                           info.compression_method, info.tmu_date});
    }
    unzClose(zip);
    return entries;
}

inline std::vector<std::string> RawNames(const std::filesystem::path& archive) {
    std::vector<std::string> names;
    for (const auto& e : ListArchive(archive))
        names.push_back(e.rawName);
    return names;
}

// An entry written byte for byte as given, to build archives no honest packer makes.
struct RawEntry {
    std::string name; // stored bytes
    std::string data; // uncompressed content
    unsigned long externalAttr = 0;
    // Passed to minizip as the base general-purpose flag, for example 0x800 to claim a UTF-8 name.
    unsigned long flag = 0;
    // Replace the compressed bytes, the stored CRC or the stored size.
    std::optional<std::string> deflated = std::nullopt;
    std::optional<unsigned long> crc = std::nullopt;
    std::optional<unsigned long> size = std::nullopt;
};

inline std::string RawDeflate(const std::string& data) {
    z_stream s{};
    // Negative window bits give raw deflate with no zlib header or checksum, the form that ZIP
    // entries store.
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so a single Z_FINISH call ends the stream, which is then
    // trimmed to total_out.
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

inline bool WriteRawArchive(const std::filesystem::path& archive,
                            const std::vector<RawEntry>& entries) {
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return false;
    bool ok = true;
    for (const auto& e : entries) {
        zip_fileinfo info{};
        info.tmz_date = {0, 0, 12, 1, 0, 2020};
        info.external_fa = e.externalAttr;
        // An override replaces the compressed bytes outright and leaves data only for the CRC and
        // the size.
        const std::string body = e.deflated.value_or(RawDeflate(e.data));
        const auto* bytes = reinterpret_cast<const Bytef*>(e.data.data());
        // The CRC is computed over the uncompressed data unless an override forces a mismatch.
        const unsigned long crc =
            e.crc.value_or(crc32(0L, bytes, static_cast<uInt>(e.data.size())));
        // The raw argument of 1 makes minizip write the body as given, without compressing it
        // again. The entry's flag goes in as the base flag, and zip64 is off.
        ok = ok && zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                           nullptr, Z_DEFLATED, 9, 1, -MAX_WBITS, 8,
                                           Z_DEFAULT_STRATEGY, nullptr, 0, 0, e.flag, 0) == ZIP_OK;
        ok = ok &&
             zipWriteInFileInZip(zip, body.data(), static_cast<unsigned>(body.size())) == ZIP_OK;
        // Records the given uncompressed size and CRC in place of anything minizip would compute.
        ok = ok && zipCloseFileInZipRaw(zip, e.size.value_or(e.data.size()), crc) == ZIP_OK;
    }
    // zipClose is tried even after an entry failed, and the result needs both to succeed.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Runs a shell command; true when it exits with 0.
inline bool RunShell(const std::string& command) {
    // A result of 0 from std::system means the shell command exited with status 0.
    return std::system(command.c_str()) == 0;
}

inline bool HasWriteBits(const std::filesystem::path& file) {
    struct stat st {};
    // A failed stat counts as no write bits; any owner, group or other write bit counts as
    // writable.
    return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

// Every path below `root`, relative, sorted.
inline std::vector<std::string> TreeOf(const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overloads turn a missing root into an empty list instead of an exception.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), root).string();
        // A symlink to a folder gets no trailing slash.
        if (it->is_directory() && !it->is_symlink())
            rel += "/";
        out.push_back(rel);
    }
    // Sorting makes comparisons independent of the order in which the directory is read.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace zentavo::test
