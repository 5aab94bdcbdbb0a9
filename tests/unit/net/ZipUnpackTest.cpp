/*
 * Tests for Unzip, using archives built three ways: by the zip command, by a Python script that
 * mimics other packers, and by WriteRawArchive, which lets each entry's name, attributes, flag,
 * raw stream, CRC and stored size be set freely. Each test unpacks into a TempDir. It then checks
 * the result with TreeOf, which lists the paths below a folder with folders ending in "/", and
 * with ReadAll. The tests fix what a failed unpack leaves behind. The size, ratio, count and
 * disk-space limits fail before any entry is written. Bad names, damaged data and refused
 * replacements stop at the failing entry and keep the entries already written. The optional
 * UnzipFailure argument reports which rule refused the archive.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "ZipTestSupport.h"
#include "net/ZipArchiver.h"
#include "platform/DiskBudget.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

// Writes archives the way other packers do: names in GBK without the UTF-8 flag from a
// Windows host, names with the flag, "\" separators and a bare folder entry.
constexpr const char* kPythonPacker = R"PY(
import sys, zipfile

class LegacyName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode("gbk"), self.flag_bits

def entry(cls, name, attr):
    info = cls(name, date_time=(2022, 6, 1, 10, 20, 30))
    info.create_system = 0
    info.external_attr = attr
    info.compress_type = zipfile.ZIP_DEFLATED
    return info

with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(entry(LegacyName, "角色/设置.dat", 0x20), "gbk named")
    z.writestr(entry(zipfile.ZipInfo, "界面/按钮.lua", 0x20), "utf8 named")
    z.writestr(entry(LegacyName, "旧\\子\\文件.txt", 0x20), "backslashes")
    z.writestr(entry(zipfile.ZipInfo, "空/", 0x10), "")
    z.writestr(entry(zipfile.ZipInfo, "只读.txt", 0x21), "read only")
)PY";

} // namespace

// A real zip-tool archive holds non-ASCII names, a compressible 10000-byte file and an empty
// folder. After unpacking, each folder, the empty one included, must be listed, and both files
// must match byte for byte.
TEST(ZipUnpack, ArchiveFromInfoZipUnpacksToTheSameNames) {
    TempDir dir;
    WriteAll(dir / "src/插件/配置.ini", "[setting]\n");
    WriteAll(dir / "src/a/b.txt", std::string(10000, 'b'));
    fs::create_directories(dir / "src/empty");
    // The cd makes the stored names start at src/, so they unpack under dest/src rather than under
    // the full temporary path.
    ASSERT_TRUE(RunShell("cd '" + dir.Path().string() + "' && zip -q -r -9 info.zip src"));

    ASSERT_TRUE(Unzip(dir / "info.zip", dir / "dest"));
    EXPECT_EQ(TreeOf(dir / "dest"),
              (std::vector<std::string>{"src/", "src/a/", "src/a/b.txt", "src/empty/", "src/插件/",
                                        "src/插件/配置.ini"}));
    EXPECT_EQ(ReadAll(dir / "dest/src/a/b.txt"), std::string(10000, 'b'));
    EXPECT_EQ(ReadAll(dir / "dest/src/插件/配置.ini"), "[setting]\n");
}

TEST(ZipUnpack, ArchiveFromPythonUnpacksLegacyAndFlaggedNames) {
    TempDir dir;
    WriteAll(dir / "packer.py", kPythonPacker);
    ASSERT_TRUE(RunShell("python3 '" + (dir / "packer.py").string() + "' '" +
                         (dir / "py.zip").string() + "'"));
    // The stored entries are checked before unpacking, so a failure here points at the fixture
    // rather than at Unzip.
    const auto stored = ListArchive(dir / "py.zip");
    ASSERT_EQ(stored.size(), 5u);
    ASSERT_EQ(stored[0].rawName, Gbk("角色/设置.dat")); // the fixture is what it claims
    // Bit 0x800 of the general-purpose flag marks a name as UTF-8. The first entry lacks it, so
    // its GBK bytes must be read in the legacy code page. The second entry carries it.
    ASSERT_EQ(stored[0].flag & 0x800, 0u);
    ASSERT_EQ(stored[1].flag & 0x800, 0x800u);

    ASSERT_TRUE(Unzip(dir / "py.zip", dir / "dest"));
    // The backslashes of the legacy name act as separators and produce 旧/子/. The entry with
    // attribute 0x10 and a trailing slash becomes the empty folder 空/.
    EXPECT_EQ(TreeOf(dir / "dest"),
              (std::vector<std::string>{"只读.txt", "旧/", "旧/子/", "旧/子/文件.txt", "界面/",
                                        "界面/按钮.lua", "空/", "角色/", "角色/设置.dat"}));
    EXPECT_EQ(ReadAll(dir / "dest/角色/设置.dat"), "gbk named");
    EXPECT_EQ(ReadAll(dir / "dest/界面/按钮.lua"), "utf8 named");
    EXPECT_EQ(ReadAll(dir / "dest/旧/子/文件.txt"), "backslashes");
    // The packer gave this entry attribute 0x21, which includes the DOS read-only bit; the
    // unpacked file keeps that as having no write bits.
    EXPECT_FALSE(HasWriteBits(dir / "dest/只读.txt"));
}

TEST(ZipUnpack, NamesLeavingTheDestinationAreRefusedWithNothingWritten) {
    TempDir dir;
    // Each name leaves the destination in its own way: parent steps with either separator, a
    // descent that climbs back out, a lone "..", a rooted path, drive forms with and without a
    // separator, and an absolute path on this host. "a/b/../c.txt" is on the list as well and is
    // expected to fail like the others.
    const std::vector<std::string> names = {
        "../x.txt",
        "..\\x.txt",
        "a/../../x.txt",
        "a\\..\\..\\x.txt",
        "./../x.txt",
        "a/b/../c.txt",
        "..",
        "/x.txt",
        "\\x.txt",
        "C:\\x.txt",
        "C:x.txt",
        "c:/x.txt",
        (dir / "abs.txt").string(),
        "a/b\\..\\..\\..\\x.txt",
    };
    for (const auto& name : names) {
        const fs::path work = dir / "work";
        // The work folder is rebuilt for every name, so leftovers from one case cannot pass or
        // spoil the next.
        fs::remove_all(work);
        fs::create_directories(work);
        // good.txt comes first to show that the refusal happens at the bad entry, after earlier
        // entries were already written.
        ASSERT_TRUE(WriteRawArchive(work / "bad.zip", {{"good.txt", "good"}, {name, "evil"}}));
        // The destination sits two levels down, so a name that climbs one level would land in
        // work/d and show up in TreeOf(work).
        EXPECT_FALSE(Unzip(work / "bad.zip", work / "d/dest")) << name;
        // Entries before the refused one stay; nothing appears anywhere else.
        EXPECT_EQ(TreeOf(work),
                  (std::vector<std::string>{"bad.zip", "d/", "d/dest/", "d/dest/good.txt"}))
            << name;
        // The absolute-path case would create this file if its name were taken as given.
        EXPECT_FALSE(fs::exists(dir / "abs.txt"));
    }
}

// Entry names with control characters would make file names that print as terminal commands
// or break lines; they are refused as a Config.ini path with them is, and nothing is written
// for them.
TEST(ZipUnpack, NamesWithControlCharactersAreRefused) {
    // Each name holds a character below 0x20 or DEL (0x7f): in a file name, in a folder part, or
    // as a whole one-byte name.
    const std::string names[] = {
        "esc\x1b]0;title\x07.lua", "a/b\rc.txt", "line\nbreak.txt", "tab\there.txt", "del\x7f.txt",
        "dir\x1b[31m/x.txt",       "\x01",
    };
    for (const auto& name : names) {
        TempDir dir;
        ASSERT_TRUE(WriteRawArchive(dir / "bad.zip", {{"good.txt", "good"}, {name, "evil"}}));
        UnzipFailure why = UnzipFailure::None;
        // The reason must be BadName, and good.txt, written before the bad entry, remains.
        EXPECT_FALSE(Unzip(dir / "bad.zip", dir / "dest", UnzipOptions{}, why)) << name;
        EXPECT_EQ(why, UnzipFailure::BadName) << name;
        EXPECT_EQ(TreeOf(dir / "dest"), std::vector<std::string>{"good.txt"}) << name;
        // Flagged as UTF-8, the same.
        ASSERT_TRUE(WriteRawArchive(dir / "flagged.zip", {{name, "evil", 0, 1ul << 11}}));
        EXPECT_FALSE(Unzip(dir / "flagged.zip", dir / "dest2")) << name;
        // The destination folder may exist afterwards; only content inside it fails the check.
        EXPECT_FALSE(fs::exists(dir / "dest2") && !fs::is_empty(dir / "dest2")) << name;
    }
}

TEST(ZipUnpack, SymbolicLinksInsideTheDestinationAreNeverFollowed) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    const fs::path dest = dir / "dest";
    fs::create_directories(outside);
    fs::create_directories(dest / "sub");
    WriteAll(outside / "victim.txt", "precious");
    // Two folder links, one at the top of dest and one a level down, point outside. A file link
    // points at a file outside.
    fs::create_directory_symlink(outside, dest / "evil");
    fs::create_directory_symlink(outside, dest / "sub/link");
    fs::create_symlink(outside / "victim.txt", dest / "file-link");

    // Each name reaches through a folder link, with "/" or "\" as separator or one level down; the
    // last is a folder entry under a link. Every one must fail with nothing new in outside.
    for (const std::string name : {"evil/x.txt", "evil\\x.txt", "sub/link/x.txt", "evil/new/"}) {
        ASSERT_TRUE(WriteRawArchive(dir / "bad.zip", {{name, "evil"}}));
        EXPECT_FALSE(Unzip(dir / "bad.zip", dest)) << name;
        EXPECT_EQ(TreeOf(outside), std::vector<std::string>{"victim.txt"}) << name;
    }

    // A file entry over a link replaces the link itself, not what it points to.
    ASSERT_TRUE(WriteRawArchive(dir / "over.zip", {{"file-link", "replaced"}}));
    // Unlike the cases above, this unpack succeeds, because the link is the final part of the name
    // rather than a folder passed through.
    EXPECT_TRUE(Unzip(dir / "over.zip", dest));
    EXPECT_FALSE(fs::is_symlink(dest / "file-link"));
    EXPECT_EQ(ReadAll(dest / "file-link"), "replaced");
    EXPECT_EQ(ReadAll(outside / "victim.txt"), "precious");
}

TEST(ZipUnpack, DamagedEntryFailsAndLeavesThePreviousFile) {
    const std::string data(5000, 'q');
    struct Case {
        const char* what;
        RawEntry entry;
    };
    // The RawEntry fields after the flag override, in order, the raw stream, the CRC and the
    // stored size; nullopt keeps the true value. The data is 5000 bytes, so a stored size of 6000
    // leaves the stream short and 4000 leaves it long.
    const Case cases[] = {
        {"broken deflate stream", {"target.txt", data, 0, 0, std::string("\xff\xff\xff\xff", 4)}},
        {"CRC mismatch", {"target.txt", data, 0, 0, std::nullopt, 0x12345678ul}},
        {"stream shorter than stored size",
         {"target.txt", data, 0, 0, std::nullopt, std::nullopt, 6000ul}},
        {"stream longer than stored size",
         {"target.txt", data, 0, 0, std::nullopt, std::nullopt, 4000ul}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // target.txt already holds "old", so the check shows that a failed entry leaves the
        // existing file untouched rather than half-written.
        WriteAll(dir / "dest/target.txt", "old");
        ASSERT_TRUE(WriteRawArchive(dir / "bad.zip", {{"first.txt", "first"}, c.entry}));
        EXPECT_FALSE(Unzip(dir / "bad.zip", dir / "dest")) << c.what;
        // first.txt precedes the damaged entry and stays written.
        EXPECT_EQ(ReadAll(dir / "dest/first.txt"), "first") << c.what;
        EXPECT_EQ(ReadAll(dir / "dest/target.txt"), "old") << c.what;
        // No temporary file is left behind.
        EXPECT_EQ(TreeOf(dir / "dest"), (std::vector<std::string>{"first.txt", "target.txt"}))
            << c.what;
    }
}

// Bombs made here, each a few megabytes at most: every one fails before its first entry is
// written (the harmless first.txt included), and the destination stays as it was.
TEST(ZipUnpack, BombsFailWithTheDestinationUnchanged) {
    constexpr std::size_t kMiB = 1 << 20;
    // 64 MiB of zeros deflate to a small stream. The stream is reused as each entry's raw data, so
    // archives stay small while the sizes they expand to are large.
    const std::string zeros(64 * kMiB, '\0');
    const std::string deflatedZeros = RawDeflate(zeros); // about 64 KB
    const RawEntry first{"first.txt", "first"};

    std::vector<RawEntry> repeated{first};
    // 17 entries sharing nothing but their data: 1088 MB from about a megabyte.
    for (int i = 0; i < 17; ++i)
        repeated.push_back({"part" + std::to_string(i), zeros, 0, 0, deflatedZeros});
    std::vector<RawEntry> many{first};
    // Fifty thousand empty entries carry no data, so only their count can trip a limit.
    for (int i = 0; i < 50000; ++i)
        many.push_back({"e" + std::to_string(i), ""});

    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        UnzipFailure why; // the limit that refuses it
    };
    const std::vector<Case> cases = {
        // The stored size alone: 4 GB claimed for one byte of data.
        {"claimed size over the total limit",
         {first, {"big", "x", 0, 0, std::nullopt, std::nullopt, 4'000'000'000ul}},
         UnzipFailure::TooLarge},
        {"real data over the total limit", repeated, UnzipFailure::TooLarge},
        {"ratio over the limit",
         {first, {"zeros", zeros, 0, 0, deflatedZeros}},
         UnzipFailure::TooCompressed},
        {"too many entries", many, UnzipFailure::TooManyEntries},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteAll(dir / "dest/keep.txt", "old");
        ASSERT_TRUE(WriteRawArchive(dir / "bomb.zip", c.entries)) << c.what;
        // The fixtures are checked too: every bomb is under 8 MiB on disk, so each limit is judged
        // on what the archive expands to, not on its file size.
        EXPECT_LT(fs::file_size(dir / "bomb.zip"), 8 * kMiB) << c.what;
        UnzipFailure why = UnzipFailure::None;
        EXPECT_FALSE(Unzip(dir / "bomb.zip", dir / "dest", UnzipOptions{}, why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        // keep.txt is unchanged and first.txt is absent, so every limit is checked over the whole
        // archive before the first write.
        EXPECT_EQ(TreeOf(dir / "dest"), std::vector<std::string>{"keep.txt"}) << c.what;
        EXPECT_EQ(ReadAll(dir / "dest/keep.txt"), "old") << c.what;
    }
}

// The disk's reserve is a limit like the others: an archive that would unpack into it fails
// before its first entry, the destination as it was; without a reserve the same unpacks.
TEST(ZipUnpack, AnUnpackIntoTheDiskReserveFailsWithTheDestinationUnchanged) {
    TempDir dir;
    WriteAll(dir / "dest/keep.txt", "old");
    ASSERT_TRUE(WriteRawArchive(dir / "a.zip", {{"keep.txt", "new"}, {"more/b.txt", "b"}}));
    const std::optional<platform::DiskSpace> space = platform::SpaceOf(dir.Path());
    ASSERT_TRUE(space);
    ScopedEnv env;
    // A reserve as large as the whole disk leaves no room above it, however small the archive is.
    env.Set(platform::kDiskReserveVariable, std::to_string(space->totalBytes));
    UnzipFailure why = UnzipFailure::None;
    EXPECT_FALSE(Unzip(dir / "a.zip", dir / "dest", UnzipOptions{}, why));
    EXPECT_EQ(why, UnzipFailure::NoSpace);
    EXPECT_EQ(TreeOf(dir / "dest"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(ReadAll(dir / "dest/keep.txt"), "old");
    // UnzipFailureText maps the code to text, and the NoSpace text must mention free disk space.
    EXPECT_NE(UnzipFailureText(why).find("not enough free disk space"), std::string::npos);

    // A reserve of zero lifts the limit, and the same archive then replaces keep.txt.
    env.Set(platform::kDiskReserveVariable, "0");
    EXPECT_TRUE(Unzip(dir / "a.zip", dir / "dest", UnzipOptions{}, why));
    EXPECT_EQ(ReadAll(dir / "dest/keep.txt"), "new");
}

// Below every limit: 16 MB of zeros is a fine ratio bomb for no one, and unpacks.
TEST(ZipUnpack, HighRatioOfASmallArchiveIsAccepted) {
    TempDir dir;
    // This is the same kind of data as the refused ratio case, at a quarter of its size. A high
    // ratio by itself is accepted here, while the 64 MiB case is refused for it.
    const std::string zeros(16 << 20, '\0');
    ASSERT_TRUE(WriteRawArchive(dir / "small.zip", {{"zeros.bin", zeros}}));
    ASSERT_TRUE(Unzip(dir / "small.zip", dir / "dest"));
    EXPECT_EQ(fs::file_size(dir / "dest/zeros.bin"), zeros.size());
}

TEST(ZipUnpack, ExistingTargetIsReplacedUnlessReadOnly) {
    TempDir dir;
    WriteAll(dir / "dest/rw.txt", "old");
    WriteAll(dir / "dest/ro.txt", "old");
    ::chmod((dir / "dest/ro.txt").c_str(), 0444);
    ASSERT_TRUE(WriteRawArchive(dir / "a.zip", {{"rw.txt", "new"}, {"ro.txt", "new"}}));
    // The overall result is false, yet rw.txt, listed first, is replaced. The read-only refusal is
    // per entry and does not undo earlier ones.
    EXPECT_FALSE(Unzip(dir / "a.zip", dir / "dest"));
    EXPECT_EQ(ReadAll(dir / "dest/rw.txt"), "new");
    EXPECT_EQ(ReadAll(dir / "dest/ro.txt"), "old");
}

TEST(ZipUnpack, EntriesCreateTheFoldersOnTheirWay) {
    TempDir dir;
    ASSERT_TRUE(WriteRawArchive(
        dir / "a.zip", {{"a/b/c.txt", "c"}, {"e/f/", ""}, {"g", "", 0x10}, {"./h/./i.txt", "i"}}));
    ASSERT_TRUE(Unzip(dir / "a.zip", dir / "t"));
    EXPECT_EQ(TreeOf(dir / "t"), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "e/", "e/f/",
                                                           "g/", "h/", "h/i.txt"}));

    // A file may not replace a folder, and a folder may not pass through a file.
    for (const std::string name : {"a", "a/b/c.txt/d.txt"}) {
        ASSERT_TRUE(WriteRawArchive(dir / "b.zip", {{name, "x"}}));
        EXPECT_FALSE(Unzip(dir / "b.zip", dir / "t")) << name;
    }
    // The refused entries leave the file written earlier as it was.
    EXPECT_EQ(ReadAll(dir / "t/a/b/c.txt"), "c");
}

TEST(ZipUnpack, OverlongNamesAreRefused) {
    TempDir dir;
    // A 260-byte name is refused and writes nothing; the 200-byte name that follows is accepted.
    ASSERT_TRUE(WriteRawArchive(dir / "a.zip", {{std::string(260, 'n'), "x"}}));
    EXPECT_FALSE(Unzip(dir / "a.zip", dir / "t"));
    EXPECT_TRUE(TreeOf(dir / "t").empty());
    ASSERT_TRUE(WriteRawArchive(dir / "b.zip", {{std::string(259, 'n').substr(0, 200), "x"}}));
    EXPECT_TRUE(Unzip(dir / "b.zip", dir / "t"));
}

TEST(ZipUnpack, LimitIsCountedBelowTheDestinationAsWindowsSeesIt) {
    TempDir dir;
    // A working folder with a long Linux path, standing in for a short Windows one.
    const fs::path work = dir / std::string(200, 'w') / std::string(100, 'v');
    // The work folder is over 300 bytes deep on this host, so the accepted unpack shows the length
    // is counted from windowsDestination, not from the real path.
    const std::string name = std::string(240, 'n') + "/x.txt"; // 246 bytes
    ASSERT_TRUE(WriteRawArchive(dir / "a.zip", {{name, "x"}}));
    UnzipOptions options;
    options.windowsDestination = R"(C:\u\)" + std::string(7, 'd'); // 12 + "\" + 246 = 259
    EXPECT_TRUE(Unzip(dir / "a.zip", work, options));
    EXPECT_EQ(TreeOf(work), (std::vector<std::string>{std::string(240, 'n') + "/", name}));
    // One more byte makes 260, which is refused, so 259 is the longest path accepted.
    options.windowsDestination += "d"; // 260
    EXPECT_FALSE(Unzip(dir / "a.zip", dir / "other", options));
    EXPECT_TRUE(TreeOf(dir / "other").empty());
}

TEST(ZipUnpack, ChosenEntriesOnly) {
    TempDir dir;
    ASSERT_TRUE(WriteRawArchive(
        dir / "a.zip",
        {{"keep/a.txt", "a"}, {"skip/b.txt", "b"}, {"skipped/", "", 0x10}, {"keep/c.txt", "c"}}));
    std::vector<std::string> asked;
    UnzipOptions options;
    // choose is asked once per entry, in archive order, with the name as stored and whether the
    // entry is a folder. Skip leaves the entry out, and Write writes it.
    options.choose = [&](const std::string& name, bool isFolder) {
        asked.push_back(name + (isFolder ? " (folder)" : ""));
        return name.rfind("keep/", 0) == 0 ? UnzipChoice::Write : UnzipChoice::Skip;
    };
    EXPECT_TRUE(Unzip(dir / "a.zip", dir / "t", options));
    // No skip/ folder appears, because a skipped entry creates no folders on its way.
    EXPECT_EQ(TreeOf(dir / "t"), (std::vector<std::string>{"keep/", "keep/a.txt", "keep/c.txt"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"keep/a.txt", "skip/b.txt", "skipped/ (folder)",
                                               "keep/c.txt"}));

    // A refusal stops the unpacking; names that leave the folder are refused before any
    // choice is asked for.
    options.choose = [](const std::string& name, bool) {
        return name == "skip/b.txt" ? UnzipChoice::Refuse : UnzipChoice::Write;
    };
    // keep/a.txt, written before the refusal, stays; keep/c.txt comes after it and is never
    // reached.
    EXPECT_FALSE(Unzip(dir / "a.zip", dir / "u", options));
    EXPECT_EQ(TreeOf(dir / "u"), (std::vector<std::string>{"keep/", "keep/a.txt"}));
    ASSERT_TRUE(WriteRawArchive(dir / "b.zip", {{"../evil.txt", "evil"}}));
    options.choose = [](const std::string&, bool) { return UnzipChoice::Skip; };
    // Even a chooser that skips everything cannot save this archive, because the escaping name
    // fails first.
    EXPECT_FALSE(Unzip(dir / "b.zip", dir / "v", options));
}

// A missing file and a file that is not a zip archive must both fail.
TEST(ZipUnpack, MissingOrDamagedArchiveFails) {
    TempDir dir;
    EXPECT_FALSE(Unzip(dir / "missing.zip", dir / "t"));
    WriteAll(dir / "junk.zip", "this is not a zip archive");
    EXPECT_FALSE(Unzip(dir / "junk.zip", dir / "t"));
}
