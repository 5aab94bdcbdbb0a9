// Peak memory of reading a cloud folder listing, for replies of the largest size the client
// accepts (16 MB) in the shapes that cost a JSON tree the most.
//
//   listing_bench [--mb N]
//
// Each shape is read in a child process of its own (this program re-executes itself), so the
// peak resident memory (ru_maxrss of that child alone, from wait4) is the reading's: the
// reply held as the client holds it, the refusal or the tree, and the entries. The goal is a
// peak under 64 MB for every shape; the time is shown for information only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "cloud/CloudReply.h"

namespace fs = std::filesystem;
using namespace zentavo::bench;

namespace {

struct Shape {
    const char* name;
    const char* element; // one element of "files"; %d is replaced by its number
    int most = 0;        // at most this many elements (0: as many as fit)
};

constexpr const char* kRealEntry =
    R"({"name":"Z%d_S_R.zip","type":"file","size":1234,"file_id":"123456789012","rev":"1",)"
    R"("create_time":"2026-12-14 10:00:00","modify_time":"2026-12-14 10:00:00","is_deleted":false})";

const Shape kShapes[] = {
    {"empty-objects", "{}"},
    {"numbers", "1"},
    {"empty-arrays", "[]"},
    {"names-only", R"({"name":"%d"})"},
    {"real-entries", kRealEntry},
    // Nine values each: as many real entries as the cap lets through.
    {"real-at-cap", kRealEntry, 11000},
    // The most that passes the cap: few values, long names.
    {"long-names", nullptr},
};

std::string Element(const char* pattern, int number) {
    std::string text = pattern;
    const auto at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(number));
    return text;
}

// The reply of `shape` filling `bytes`.
std::string MakeReply(const Shape& shape, std::size_t bytes) {
    // Held as one block of its full size, as the client holds a reply.
    std::string reply;
    reply.reserve(bytes + 64);
    reply += R"({"path":"/","root":"app_folder","files":[)";
    if (shape.element == nullptr) {
        // As many entries as the cap lets through, names as long as the size allows.
        const std::size_t entries = zentavo::cloud::kMaxListingValues / 2 - 2;
        const std::size_t nameBytes =
            std::min<std::size_t>(zentavo::cloud::kMaxListingFieldBytes, bytes / entries - 16);
        for (std::size_t i = 0; i < entries; ++i) {
            std::string name = std::to_string(i);
            name.resize(nameBytes, 'n');
            reply += (i == 0 ? "" : ",") + (R"({"name":")" + name + R"("})");
        }
    } else {
        for (int i = 0; reply.size() + 64 < bytes && (shape.most == 0 || i < shape.most); ++i)
            reply += (i == 0 ? "" : ",") + Element(shape.element, i);
    }
    reply += "]}";
    return reply;
}

int ChildMain(const char* shapeName, std::size_t bytes) {
    for (const auto& shape : kShapes) {
        if (std::strcmp(shape.name, shapeName) != 0)
            continue;
        std::string reply = MakeReply(shape, bytes);
        const std::size_t size = reply.size();
        std::vector<zentavo::CloudEntry> entries;
        std::string refusal;
        const bool listed =
            zentavo::cloud::ParseListingReleasing(std::move(reply), "", entries, &refusal);
        std::printf("%s: reply of %zu bytes %s, %zu entries %s\n", shape.name, size,
                    listed ? "listed" : "refused", entries.size(), refusal.c_str());
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argv[2], std::strtoull(argv[3], nullptr, 10));
    std::size_t mb = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0)
            mb = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::size_t bytes = mb << 20;
    bool allWithin = true;
    std::vector<std::string> rows;
    for (const auto& shape : kShapes) {
        double seconds = 0;
        long peakKb = 0;
        ChildSetup setup;
        const bool ok =
            RunChild({self, "--child", shape.name, std::to_string(bytes)}, setup, seconds, peakKb);
        const bool within = ok && peakKb < 64 * 1024;
        allWithin = allWithin && within;
        char row[160];
        std::snprintf(row, sizeof row, "%-14s %10.1f %8.2f %10s   %s\n", shape.name,
                      peakKb / 1024.0, seconds, "< 64 MB",
                      !ok      ? "FAILED TO RUN"
                      : within ? "ok"
                               : "OVER");
        rows.emplace_back(row);
    }
    std::printf("\n%-14s %10s %8s %10s   %s\n", "shape", "peak MB", "seconds", "goal", "result");
    for (const auto& row : rows)
        std::fputs(row.c_str(), stdout);
    return allWithin ? 0 : 1;
}
