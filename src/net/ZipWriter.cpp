// Packing half of the zip helper: ZipCreate, ZipAddFile, ZipAddFolder, ZipClose.
#include "net/ZipArchiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <minizip/zip.h>

#include "net/ZipNames.h"
#include "platform/UniqueFd.h"

namespace zentavo {

namespace fs = std::filesystem;
using namespace zipnames;

namespace {

using Fd = platform::UniqueFd;

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// One deflate stream per thread, reset between entries. minizip would set up and free a
// fresh level-9 stream (about 256 KB) for every entry, which for archives of many small
// files costs more than the compression itself; the entries are therefore written raw and
// deflated here.
class Deflater {
public:
    Deflater() {
        m_ready = deflateInit2(&m_stream, 9, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                               Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream* Begin() { return m_ready && deflateReset(&m_stream) == Z_OK ? &m_stream : nullptr; }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

// Deflates `input` (all of it; with `finish` also the end of the stream) into the entry.
bool DeflateInto(zipFile zip, z_stream& stream, const char* input, std::size_t size, bool finish) {
    char out[kCopyBlock];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
    stream.avail_in = static_cast<uInt>(size);
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof out;
        const int rc = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR)
            return false;
        const auto produced = static_cast<unsigned>(sizeof out - stream.avail_out);
        if (produced > 0 && zipWriteInFileInZip(zip, out, produced) != ZIP_OK)
            return false;
        if (finish ? rc == Z_STREAM_END : stream.avail_out != 0)
            return true;
    }
}

struct Written {
    std::uint64_t size = 0;
    unsigned long crc = 0;
};

// Copies the file's first `size` bytes (what it held when the entry was started) into the
// open raw entry; a file that shrinks meanwhile ends the entry early.
bool CopyIntoEntry(zipFile zip, int fd, std::int64_t size, Written& written) {
    thread_local Deflater deflater;
    z_stream* stream = deflater.Begin();
    if (stream == nullptr)
        return false;
    char buffer[kCopyBlock];
    written.crc = crc32(0L, Z_NULL, 0);
    std::int64_t done = 0;
    while (done < size) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(kCopyBlock), size - done));
        const ssize_t got = ReadSome(fd, buffer, want);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        written.crc =
            crc32(written.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
        if (!DeflateInto(zip, *stream, buffer, static_cast<std::size_t>(got), false))
            return false;
        done += got;
    }
    written.size = static_cast<std::uint64_t>(done);
    return DeflateInto(zip, *stream, nullptr, 0, true);
}

// (device, inode) of the folders being walked, so a symbolic link back up the tree ends
// the walk with a failure instead of recursing for ever.
using FolderChain = std::vector<std::pair<dev_t, ino_t>>;

bool AddFolder(zipFile zip, const std::string& prefix, const fs::path& folder, FolderChain& chain) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(chain.begin(), chain.end(), id) != chain.end())
        return false;

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    // Sorted by name, as the game's file system lists a folder, so the same tree always
    // gives the same archive.
    std::vector<std::pair<std::string, bool>> children;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        children.emplace_back(it->path().filename().string(), it->is_directory(ec));
        if (ec)
            return false;
    }
    if (ec)
        return false;
    std::sort(children.begin(), children.end());

    chain.push_back(id);
    for (const auto& [name, isFolder] : children) {
        const fs::path child = folder / name;
        const std::string entry = prefix + name + (isFolder ? "/" : "");
        if (!ZipAddFile(zip, entry, child))
            return false;
        if (isFolder && !AddFolder(zip, entry, child, chain))
            return false;
    }
    chain.pop_back();
    return true;
}

} // namespace

ZipHandle ZipCreate(const fs::path& archive) {
    if (archive.empty())
        return nullptr;
    std::error_code ec;
    if (archive.has_parent_path())
        fs::create_directories(archive.parent_path(), ec); // a failure shows in the open
    return zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
}

bool ZipAddFile(ZipHandle handle, const std::string& entryName, const fs::path& source) {
    auto zip = static_cast<zipFile>(handle);
    const std::optional<StoredName> name = EncodeEntryName(entryName);
    if (zip == nullptr || !name || !FitsPathLimitAsWindowsSees(source))
        return false;

    // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
    Fd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0)
        return false;
    const bool isFolder = S_ISDIR(st.st_mode);
    if (!isFolder && !S_ISREG(st.st_mode))
        return false;

    zip_fileinfo info{};
    const DosFields dos = ToDosFields(st.st_mtim.tv_sec);
    info.tmz_date = {dos.sec, dos.min, dos.hour, dos.mday, dos.mon, dos.year};
    info.external_fa =
        (isFolder ? kAttrFolder : 0) | ((st.st_mode & 0222) == 0 ? kAttrReadOnly : 0);
    // Zip64 records only where the sizes need them, so ordinary archives stay plain.
    const int zip64 = !isFolder && st.st_size >= 0xffffffffLL ? 1 : 0;
    if (zipOpenNewFileInZip4_64(zip, name->bytes.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, 9, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, 0, name->utf8Flag ? kUtf8Flag : 0, zip64) != ZIP_OK)
        return false;
    Written written;
    // A folder gets an empty deflate stream, as a packer without a raw mode would write.
    const bool copied = isFolder ? CopyIntoEntry(zip, -1, 0, written)
                                 : CopyIntoEntry(zip, fd.Get(), st.st_size, written);
    const bool closed = zipCloseFileInZipRaw64(zip, written.size, written.crc) == ZIP_OK;
    return copied && closed;
}

bool ZipAddFolder(ZipHandle zip, const std::string& prefix, const fs::path& folder) {
    if (zip == nullptr || !FitsPathLimitAsWindowsSees(folder))
        return false;
    FolderChain chain;
    return AddFolder(static_cast<zipFile>(zip), prefix, folder, chain);
}

void ZipClose(ZipHandle zip) {
    if (zip != nullptr)
        zipClose(static_cast<zipFile>(zip), nullptr);
}

} // namespace zentavo
