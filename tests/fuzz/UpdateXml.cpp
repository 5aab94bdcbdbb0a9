// The updater's readers: update.xml (the description of the published release) and the file
// list next to it. Texts come out as UTF-8, only web addresses are kept as servers, and a
// file list that is accepted names only safe, distinct files with SHA-256 hashes.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "platform/Codec.h"
#include "platform/ReleaseVersion.h"
#include "updater/SafeNames.h"
#include "updater/UpdateDescription.h"

using namespace zentavo;
using namespace zentavo::updater;
using zentavo::fuzz::Require;

namespace {

// Accepts exactly 64 characters from 0-9 and a-f, so an upper-case digest or one a character short
// fails; both a listed hash and a single zipped file's packHash must pass it.
bool IsLowerSha256Hex(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto xml = fuzz::AsText(data, size);

    // The same bytes go to both readers, once as update.xml and once as a file list; either may
    // refuse them, and the description is checked only when it is accepted.
    if (const auto description = ParseUpdateDescription(xml)) {
        Require(platform::IsValidUtf8(description->softName) &&
                    platform::IsValidUtf8(description->shortName) &&
                    platform::IsValidUtf8(description->log),
                "the description's texts are UTF-8");
        for (const auto& server : description->servers) {
            Require(platform::IsValidUtf8(server.name), "a server's name is UTF-8");
            Require((server.addr.starts_with("http://") || server.addr.starts_with("https://")) &&
                        server.addr.ends_with("/"),
                    "a server is a web folder");
        }
        // A version counted newer than 3.04 must also parse on its own; IsSameRelease is called
        // only so the fuzzer runs its parsing, and its result is not checked.
        const bool newer = platform::IsNewerRelease(description->version, 3.04);
        Require(!newer || platform::ParseReleaseVersion(description->version),
                "only a version is newer");
        platform::IsSameRelease(description->version, "3.04");
    }

    std::string error;
    // On refusal the reader must fill error; the else branch fails the harness when a list is
    // refused with an empty reason.
    if (const auto list = ParseFileList(xml, &error)) {
        Require(platform::ParseReleaseVersion(list->version).has_value(),
                "an accepted list names its version");
        Require(IsSafeRelativeName(list->mainExe), "an accepted list names a safe main program");
        std::set<std::string> names;
        for (const auto& file : list->files) {
            Require(IsSafeRelativeName(file.name), "a listed name is safe");
            // insert's second is false for a name already in the set, so a name listed twice fails
            // here.
            Require(names.insert(file.name).second, "a name is listed once");
            Require(IsLowerSha256Hex(file.hash), "a hash is SHA-256 hex");
            // Only ZipSingleFile entries must carry a packHash in the same hex form; other types
            // are not checked for one.
            Require(file.type != FileType::ZipSingleFile || IsLowerSha256Hex(file.packHash),
                    "a single zipped file has its archive's hash");
        }
    } else {
        Require(!error.empty(), "a refused list says why");
    }
    return 0;
}
