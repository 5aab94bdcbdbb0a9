/*
 * Gives minizip read-only file functions that keep the archive's descriptor, its size from fstat
 * and a position of their own, and serve each read from one of two 64 KB windows filled with pread
 * at that position. Seek only moves the position. Read copies from the window holding it and, on a
 * miss, refills the least recently used window, so a jump between the central directory and entry
 * data keeps the other window's bytes. A pread error is kept as a flag that Error reports.
 */
#include "net/ZipInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace zentavo::zipinput {

namespace {

constexpr std::size_t kWindow = 64 * 1024;

struct Window {
    ZPOS64_T start = 0;
    std::size_t length = 0;
    // Set from the file's clock on each use; the smaller value marks the window to refill.
    unsigned long lastUse = 0;
    char bytes[kWindow];
};

struct CachedFile {
    int fd = -1;
    ZPOS64_T size = 0;
    ZPOS64_T pos = 0;
    unsigned long clock = 0;
    // Set by a failed pread and never cleared; Error reports it.
    bool failed = false;
    Window windows[2];
};

// The window holding `pos`, filling the least recently used one when none does; nullptr
// at the end of the file or on a read error.
Window* WindowAt(CachedFile& f, ZPOS64_T pos) {
    for (Window& w : f.windows) {
        if (w.length > 0 && pos >= w.start && pos < w.start + w.length) {
            w.lastUse = ++f.clock;
            return &w;
        }
    }
    // Both windows start at 0, so the first fill uses windows[0], and a tie also picks it.
    Window& w = f.windows[0].lastUse <= f.windows[1].lastUse ? f.windows[0] : f.windows[1];
    ssize_t got;
    do {
        got = ::pread(f.fd, w.bytes, kWindow, static_cast<off_t>(pos));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        f.failed = true;
    // A read of 0 bytes is the end of the file: the window is emptied, but failed stays unset.
    if (got <= 0) {
        w.length = 0;
        return nullptr;
    }
    // The window starts exactly at pos, not at an aligned offset: a miss at 70000 fills bytes
    // 70000 to 135535.
    w.start = pos;
    w.length = static_cast<std::size_t>(got);
    w.lastUse = ++f.clock;
    return &w;
}

voidpf Open(voidpf, const void* filename, int mode) {
    if (filename == nullptr ||
        (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    // An archive is a regular file; a FIFO or device in its place is refused without waiting
    // for a writer (O_NONBLOCK) or reading from it.
    const int fd = ::open(static_cast<const char*>(filename), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        return nullptr;
    auto* f = new (std::nothrow) CachedFile;
    if (f == nullptr || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        delete f;
        return nullptr;
    }
    f->fd = fd;
    f->size = static_cast<ZPOS64_T>(st.st_size);
    return f;
}

uLong Read(voidpf, voidpf stream, void* buf, uLong size) {
    auto& f = *static_cast<CachedFile*>(stream);
    auto* out = static_cast<char*>(buf);
    uLong done = 0;
    while (done < size) {
        Window* w = WindowAt(f, f.pos);
        if (w == nullptr)
            break;
        const auto offset = static_cast<std::size_t>(f.pos - w->start);
        // A read that crosses a window's end copies what is left there; the next pass then finds
        // or fills a window starting at the new position.
        const std::size_t n = std::min<std::size_t>(w->length - offset, size - done);
        std::memcpy(out + done, w->bytes + offset, n);
        done += n;
        f.pos += n;
    }
    return done;
}

// These streams are never written; returning 0 tells minizip that nothing was written.
uLong Write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T Tell(voidpf, voidpf stream) {
    return static_cast<CachedFile*>(stream)->pos;
}

// Only the position changes; a position past the end makes the next Read return 0 bytes.
long Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& f = *static_cast<CachedFile*>(stream);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        f.pos = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        f.pos += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        f.pos = f.size + offset;
        return 0;
    default:
        return -1;
    }
}

int Close(voidpf, voidpf stream) {
    auto* f = static_cast<CachedFile*>(stream);
    const int rc = ::close(f->fd);
    delete f;
    return rc;
}

int Error(voidpf, voidpf stream) {
    return static_cast<CachedFile*>(stream)->failed ? 1 : 0;
}

} // namespace

zlib_filefunc64_def CachedReadFunctions() {
    // The opaque pointer is null, so every function ignores its first argument.
    return {&Open, &Read, &Write, &Tell, &Seek, &Close, &Error, nullptr};
}

} // namespace zentavo::zipinput
