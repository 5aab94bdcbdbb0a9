// Side-by-side timing of our zip packing and unpacking against Info-ZIP's zip and unzip.
//
//   zip_bench [--work DIR] [--reps N] [--files N] [--big-mb N]
//
// Builds a tree of small text files and one large text file under a work folder, then for
// each data set packs it with ZipAddFolder and with `zip -9 -r`, and unpacks the same
// archive with Unzip and with `unzip`. Every run is a separate process (this program
// re-executes itself for our side), so wall time and peak resident memory (ru_maxrss of
// that child alone, from wait4) compare like with like. The best time and the highest peak
// of the repetitions are reported.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "net/ZipArchiver.h"

namespace fs = std::filesystem;
using namespace zentavo::bench;

namespace {

// Our side, run inside the child: "pack <archive> <name>" from the current folder (the same
// entries zip -r gives: the folder itself, then its content), or "unpack <archive> <dest>".
int ChildMain(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[2], "pack") == 0) {
        zentavo::ZipHandle zip = zentavo::ZipCreate(argv[3]);
        const std::string name = argv[4];
        bool ok = zip != nullptr && zentavo::ZipAddFile(zip, name + "/", name) &&
                  zentavo::ZipAddFolder(zip, name + "/", name);
        zentavo::ZipClose(zip);
        return ok ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[2], "unpack") == 0)
        return zentavo::Unzip(argv[3], argv[4]) ? 0 : 1;
    return 2;
}

// Text of a sort that compresses like the game's add-on scripts and settings: words from a
// small vocabulary, numbers, punctuation and line breaks.
class TextMaker {
public:
    std::string Make(std::size_t bytes) {
        static const char* const kWords[] = {
            "local",  "function", "end",    "if",        "then",    "return",   "self",  "nil",
            "true",   "false",    "for",    "in",        "pairs",   "ipairs",   "table", "insert",
            "string", "format",   "Frame",  "Wnd",       "OnEvent", "Lookup",   "Show",  "Hide",
            "nIndex", "dwID",     "szName", "Interface", "Setting", "userdata", "=",     "==",
            "~=",     "(",        ")",      ",",         "{",       "}",
        };
        std::string out;
        out.reserve(bytes + 32);
        while (out.size() < bytes) {
            const unsigned r = Next();
            if (r % 11 == 0)
                out += std::to_string(Next() % 100000);
            else
                out += kWords[r % (sizeof kWords / sizeof kWords[0])];
            out += (r % 13 == 0) ? "\n" : " ";
        }
        out.resize(bytes);
        return out;
    }

private:
    unsigned Next() {
        m_state = m_state * 1103515245u + 12345u;
        return (m_state >> 8) & 0xffffff;
    }
    unsigned m_state = 20240601u;
};

void WriteFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary).write(text.data(), static_cast<long>(text.size()));
}

void MakeData(const fs::path& work, int files, int bigMb) {
    TextMaker maker;
    const fs::path tree = work / "tree";
    if (!fs::exists(work / "tree.complete")) {
        fs::remove_all(tree);
        for (int i = 0; i < files; ++i) {
            const fs::path folder =
                tree / ("addon" + std::to_string(i / 100)) / (i % 3 == 0 ? "skin" : "script");
            fs::create_directories(folder);
            WriteFile(folder / ("file" + std::to_string(i) + ".lua"),
                      maker.Make(500 + (i * 7919) % 3500));
        }
        WriteFile(work / "tree.complete", "");
    }
    const fs::path big = work / "big";
    if (!fs::exists(work / "big.complete")) {
        fs::remove_all(big);
        fs::create_directories(big);
        std::ofstream out(big / "large.txt", std::ios::binary);
        for (int mb = 0; mb < bigMb; ++mb) {
            const std::string block = maker.Make(1 << 20);
            out.write(block.data(), static_cast<long>(block.size()));
        }
        out.close();
        WriteFile(work / "big.complete", "");
    }
}

struct Row {
    std::string data;
    Measure ourPack, zipPack, ourUnpack, unzipUnpack;
    std::uintmax_t ourSize = 0, zipSize = 0;
};

bool BenchOne(const std::string& self, const fs::path& work, const std::string& name, int reps,
              Row& row) {
    const fs::path ours = work / (name + ".ours.zip");
    const fs::path infozip = work / (name + ".infozip.zip");
    const fs::path destA = work / (name + ".out.ours");
    const fs::path destB = work / (name + ".out.unzip");
    ChildSetup inWork;
    inWork.cwd = work;
    bool ok = true;
    for (int rep = 0; rep < reps && ok; ++rep) {
        fs::remove(ours);
        fs::remove(infozip);
        fs::remove_all(destA);
        fs::remove_all(destB);
        ok = RunChild({self, "--child", "pack", ours.string(), name}, inWork, row.ourPack) &&
             RunChild({"zip", "-9", "-r", "-q", infozip.string(), name}, inWork, row.zipPack) &&
             RunChild({self, "--child", "unpack", ours.string(), destA.string()}, inWork,
                      row.ourUnpack) &&
             RunChild({"unzip", "-q", "-o", ours.string(), "-d", destB.string()}, inWork,
                      row.unzipUnpack);
    }
    row.ourSize = fs::file_size(ours);
    row.zipSize = fs::file_size(infozip);
    // Both unpackers must have produced the same tree.
    Measure check;
    ok = ok && RunChild({"diff", "-r", "-q", destA.string(), destB.string()}, inWork, check);
    fs::remove_all(destA);
    fs::remove_all(destB);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argc, argv);

    fs::path work = fs::temp_directory_path() / "zentavo-zip-bench";
    int reps = 3, files = 5000, bigMb = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--work")
            work = argv[i + 1];
        else if (opt == "--reps")
            reps = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--files")
            files = std::atoi(argv[i + 1]);
        else if (opt == "--big-mb")
            bigMb = std::atoi(argv[i + 1]);
    }
    fs::create_directories(work);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("data in %s; best of %d runs\n", work.c_str(), reps);
    MakeData(work, files, bigMb);

    Row rows[2];
    rows[0].data = std::to_string(files) + " small files";
    rows[1].data = "one " + std::to_string(bigMb) + " MB file";
    const char* names[2] = {"tree", "big"};
    for (int i = 0; i < 2; ++i) {
        if (!BenchOne(self, work, names[i], reps, rows[i])) {
            std::fprintf(stderr, "zip_bench: a run failed for %s\n", names[i]);
            return 1;
        }
    }

    std::printf("\n%-18s %-8s %10s %10s %7s %10s %10s\n", "data", "step", "ours s", "Info-ZIP s",
                "ratio", "ours KB", "Info-ZIP KB");
    for (const Row& r : rows) {
        std::printf("%-18s %-8s %10.3f %10.3f %7.2f %10ld %10ld\n", r.data.c_str(), "pack",
                    r.ourPack.seconds, r.zipPack.seconds, r.ourPack.seconds / r.zipPack.seconds,
                    r.ourPack.peakKb, r.zipPack.peakKb);
        std::printf("%-18s %-8s %10.3f %10.3f %7.2f %10ld %10ld\n", r.data.c_str(), "unpack",
                    r.ourUnpack.seconds, r.unzipUnpack.seconds,
                    r.ourUnpack.seconds / r.unzipUnpack.seconds, r.ourUnpack.peakKb,
                    r.unzipUnpack.peakKb);
        std::printf("%-18s %-8s %10ju %10ju %7.3f   (archive bytes)\n", r.data.c_str(), "size",
                    r.ourSize, r.zipSize, static_cast<double>(r.ourSize) / r.zipSize);
    }
    std::printf("\ngoals: unpack ratio <= 1.00, pack ratio <= 1.10, our peak memory about the "
                "same for both data sets\n");
    return 0;
}
