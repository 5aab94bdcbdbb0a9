// Unpacks arbitrary bytes as an archive. Whatever the archive holds and whether the unpacking
// succeeds, nothing may appear outside the destination, no link may be made, every name the
// choice is asked about is safe, and what lands on the disk stays within the archive limits.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzCheck.h"
#include "net/ZipArchiver.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;
using namespace zentavo;
using zentavo::fuzz::Require;

namespace {

// The limits the unpacking promises (net/ZipArchiver.h).
constexpr std::uintmax_t kMaxEntries = 50000;
constexpr std::uintmax_t kMaxUnpackedBytes = std::uintmax_t{1} << 30;
constexpr std::uintmax_t kMaxRatio = 100;
constexpr std::uintmax_t kRatioFreeBytes = std::uintmax_t{64} << 20;

// One sandbox per process: <tmp>/zentavo-fuzz-unzip-XXXXXX holding the archive and the
// destination. Removed at exit (after a normal end; libFuzzer's own end skips it), so its
// path is never destroyed before the clean-up.
const fs::path& Sandbox() {
    static const fs::path* const sandbox = [] {
        std::string pattern = (fs::temp_directory_path() / "zentavo-fuzz-unzip-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr, "a sandbox folder can be made");
        return new fs::path(pattern);
    }();
    static const bool cleanedAtExit = std::atexit([] { platform::DeleteTree(*sandbox); }) == 0;
    static_cast<void>(cleanedAtExit);
    return *sandbox;
}

bool IsSafeName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' ||
        name.find('\0') != std::string_view::npos)
        return false;
    // A drive prefix is a letter and a colon ("C:x"); a colon after anything else is part of
    // a name on this system.
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (name.size() >= 2 && letter && name[1] == ':')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& sandbox = Sandbox();
    const fs::path archive = sandbox / "in.zip";
    const fs::path destination = sandbox / "out";
    fuzz::WriteInput(archive, fuzz::AsText(data, size));

    UnzipOptions options;
    options.choose = [](const std::string& name, bool) {
        Require(IsSafeName(name), "only safe names are offered to the choice");
        return UnzipChoice::Write;
    };
    Unzip(archive, destination, options);

    std::uintmax_t files = 0;
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sandbox, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& path = it->path();
        if (path == archive || path == destination)
            continue;
        const fs::path below = path.lexically_relative(destination);
        Require(!below.empty() && *below.begin() != "..",
                "nothing is written outside the destination");
        Require(!it->is_symlink(ec), "no link is made");
        if (it->is_regular_file(ec)) {
            ++files;
            bytes += it->file_size(ec);
        }
    }
    Require(!ec, "the sandbox can be walked");
    Require(files <= kMaxEntries, "the entry limit holds");
    Require(bytes <= kMaxUnpackedBytes, "the total size limit holds");
    Require(bytes <= kRatioFreeBytes || bytes / kMaxRatio <= size, "the ratio limit holds");

    platform::DeleteTree(destination);
    return 0;
}
