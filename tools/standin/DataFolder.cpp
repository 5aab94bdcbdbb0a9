/*
 * Creates the data folder, then copies each of four sample items into it. It stops at the first
 * copy error and puts a message in error.
 */
#include "DataFolder.h"

namespace zentavo::standin {

namespace fs = std::filesystem;

bool SeedDataFolder(const fs::path& data, const fs::path& sample, std::string& error) {
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) {
        error = "cannot create " + data.string() + ": " + ec.message();
        return false;
    }
    for (const char* item : {"addons", "update", "site", "users.txt"}) {
        const fs::path target = data / item;
        const fs::path source = sample / item;
        // A target that already exists is kept, and an item absent from the sample is skipped.
        if (fs::exists(target, ec) || !fs::exists(source, ec))
            continue;
        fs::copy(source, target, fs::copy_options::recursive, ec);
        if (ec) {
            error = "cannot copy " + source.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

} // namespace zentavo::standin
