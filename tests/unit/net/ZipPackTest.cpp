/*
 * Packs real files and folders through ZipCreate, the add calls and ZipClose, then reads the
 * archives back to check them. The minizip helpers, the unzip tool or Unzip do the reading. The
 * checks cover entry order, stored names and flags, length limits, refusals and a round trip of
 * contents, times and read-only bits.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "TempDir.h"
#include "ZipTestSupport.h"
#include "net/ZipArchiver.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

// Packs with the given calls between ZipCreate and ZipClose; returns the calls' result.
template <typename Fn> bool Pack(const fs::path& archive, Fn&& add) {
    // When the archive cannot be created, the add calls never run. ZipClose runs even when they
    // fail, and its own outcome is not part of the result.
    ZipHandle zip = ZipCreate(archive);
    if (zip == nullptr)
        return false;
    const bool ok = add(zip);
    ZipClose(zip);
    return ok;
}

} // namespace

TEST(ZipPack, FolderIsAddedDepthFirstEachFolderBeforeItsContent) {
    TempDir dir;
    WriteAll(dir / "src/a/b/c.txt", "c");
    WriteAll(dir / "src/a/z.txt", "z");
    WriteAll(dir / "src/m.txt", "m");
    // An empty folder deep in the tree still gets its own entry, x/a/b/empty/.
    fs::create_directories(dir / "src/a/b/empty");
    const fs::path archive = dir / "out.zip";
    // The x/ prefix heads every entry name, and src itself gets no entry.
    ASSERT_TRUE(Pack(archive, [&](ZipHandle zip) { return ZipAddFolder(zip, "x/", dir / "src"); }));

    const auto entries = ListArchive(archive);
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.rawName);
        const bool folder = e.rawName.back() == '/';
        // 0x10 is the MS-DOS folder attribute; files carry 0, so no Unix mode bits are stored.
        EXPECT_EQ(e.externalAttr, folder ? 0x10u : 0u) << e.rawName;
        EXPECT_EQ(e.method, static_cast<unsigned long>(Z_DEFLATED));
        // Bit 0x800 is the UTF-8 name flag; plain ASCII names leave it clear.
        EXPECT_EQ(e.flag & 0x800, 0u);
    }
    // The whole a/ subtree, including b/ and its empty child, comes before the sibling m.txt.
    EXPECT_EQ(names, (std::vector<std::string>{"x/a/", "x/a/b/", "x/a/b/c.txt", "x/a/b/empty/",
                                               "x/a/z.txt", "x/m.txt"}));
    // Info-ZIP's own check reads our archive cleanly.
    EXPECT_TRUE(RunShell("unzip -tqq '" + archive.string() + "'"));
}

TEST(ZipPack, EmptyFolderAddsNothingAndMissingFolderFails) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    const fs::path archive = dir / "sub/dir/out.zip"; // parent folders are created
    ASSERT_TRUE(
        Pack(archive, [&](ZipHandle zip) { return ZipAddFolder(zip, "p/", dir / "empty"); }));
    // An empty folder adds no entries, yet the packing still counts as a success.
    EXPECT_TRUE(RawNames(archive).empty());

    EXPECT_FALSE(
        Pack(archive, [&](ZipHandle zip) { return ZipAddFolder(zip, "p/", dir / "nope"); }));
    EXPECT_FALSE(Pack(
        archive, [&](ZipHandle zip) { return ZipAddFile(zip, "nope.txt", dir / "nope.txt"); }));
    // Only files and folders are packed; a named pipe is refused without waiting on it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    EXPECT_FALSE(
        Pack(archive, [&](ZipHandle zip) { return ZipAddFile(zip, "pipe", dir / "pipe"); }));

    // An empty archive unpacks to nothing.
    ASSERT_TRUE(Pack(archive, [](ZipHandle) { return true; }));
    // TreeOf gives an empty list for a missing root, so this check holds whether or not dest was
    // created.
    EXPECT_TRUE(Unzip(archive, dir / "dest"));
    EXPECT_TRUE(TreeOf(dir / "dest").empty());
}

TEST(ZipPack, FolderSourceGivesEntryUnderExactlyTheGivenName) {
    TempDir dir;
    fs::create_directories(dir / "MyAddon");
    const fs::path archive = dir / "out.zip";
    ASSERT_TRUE(
        Pack(archive, [&](ZipHandle zip) { return ZipAddFile(zip, "MyAddon", dir / "MyAddon"); }));
    const auto entries = ListArchive(archive);
    ASSERT_EQ(entries.size(), 1u);
    // A folder given to ZipAddFile is stored under exactly the given name, with no trailing slash
    // added.
    EXPECT_EQ(entries[0].rawName, "MyAddon");
    EXPECT_EQ(entries[0].externalAttr, 0x10u);
    // The folder bit alone makes it a folder when unpacked.
    ASSERT_TRUE(Unzip(archive, dir / "dest"));
    EXPECT_TRUE(fs::is_directory(dir / "dest/MyAddon"));
}

TEST(ZipPack, NamesAreStoredInLegacyCodePageWithoutFlag) {
    TempDir dir;
    WriteAll(dir / "src/插件/配置.ini", "[a]\n");
    WriteAll(dir / "src/😀.txt", "emoji");
    const fs::path archive = dir / "out.zip";
    // An empty prefix puts the entries at the archive root.
    ASSERT_TRUE(Pack(archive, [&](ZipHandle zip) { return ZipAddFolder(zip, "", dir / "src"); }));
    const auto entries = ListArchive(archive);
    // The three entries are the folder 插件/, its file and the emoji file, in that order.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].rawName, Gbk("插件/"));
    EXPECT_EQ(entries[0].flag & 0x800, 0u);
    EXPECT_EQ(entries[1].rawName, Gbk("插件/配置.ini"));
    EXPECT_EQ(entries[1].flag & 0x800, 0u);
    // A name the legacy code page cannot hold keeps its characters as flagged UTF-8.
    EXPECT_EQ(entries[2].rawName, "😀.txt");
    EXPECT_EQ(entries[2].flag & 0x800, 0x800u);
}

TEST(ZipPack, NameAndPathLimitIsMeasuredInLegacyBytes) {
    TempDir dir;
    WriteAll(dir / "f.txt", "x");
    std::string chinese;
    for (int i = 0; i < 120; ++i)
        chinese += "字"; // 360 bytes of UTF-8, 240 of GBK
    const fs::path archive = dir / "out.zip";
    // 120 copies of 字 are 240 GBK bytes and pass, although their 360 UTF-8 bytes would exceed the
    // limit. 260 ASCII bytes fail, so the limit is counted in stored legacy bytes.
    EXPECT_TRUE(
        Pack(archive, [&](ZipHandle zip) { return ZipAddFile(zip, chinese, dir / "f.txt"); }));
    EXPECT_FALSE(Pack(archive, [&](ZipHandle zip) {
        return ZipAddFile(zip, std::string(260, 'a'), dir / "f.txt");
    }));
}

TEST(ZipPack, SourcePathIsCountedAsWindowsSeesItAndTheArchivesPathNever) {
    TempDir dir;
    // A prefix deep enough that every Linux path in it is over the limit.
    const fs::path prefix = dir / std::string(200, 'p');
    WriteAll(prefix / "system.reg", "");
    const std::string drive = R"(C:\)";
    const fs::path fits = prefix / "drive_c" / std::string(259 - drive.size() - 4, 'f') / "a.x";
    const fs::path over = prefix / "drive_c" / std::string(259 - drive.size() - 3, 'o') / "a.x";
    WriteAll(fits, "fits");
    WriteAll(over, "over");
    // The Linux path of fits is already over 259, so only the Windows form can let it pass.
    ASSERT_GT(fits.native().size(), 259u);

    // The archive lives in our own working folder, however long its path.
    const fs::path archive = prefix / std::string(100, 'w') / "out.zip";
    // The archive's own path is over 300 characters and still does not block packing.
    EXPECT_TRUE(Pack(archive, [&](ZipHandle zip) { return ZipAddFile(zip, "a.x", fits); }));
    EXPECT_FALSE(Pack(archive, [&](ZipHandle zip) { return ZipAddFile(zip, "a.x", over); }));
    // Adding the folder fails too, because a file inside it is over the limit.
    EXPECT_FALSE(
        Pack(archive, [&](ZipHandle zip) { return ZipAddFolder(zip, "x/", over.parent_path()); }));
}

TEST(ZipPack, RoundTripKeepsNamesContentTimesAndReadOnly) {
    TempDir dir;
    const std::string big = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i)
            s += "line " + std::to_string(i) + " 剑网三\n";
        return s;
    }();
    WriteAll(dir / "src/插件/大文件.txt", big);
    WriteAll(dir / "src/插件/只读.ini", "ro");
    // 空 holds a file while 空文件夹 stays empty, so both kinds of folder entry take part in the round
    // trip.
    WriteAll(dir / "src/空/.keep", "");
    fs::create_directories(dir / "src/空文件夹");
    ::chmod((dir / "src/插件/只读.ini").c_str(), 0444);

    // An odd second in local time comes back rounded down to the even second before it.
    std::tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // A tm_isdst of -1 lets mktime decide for itself whether daylight saving applies.
    local.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&local);
    // Both access and modification times are set to the stamp with zero nanoseconds.
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/插件/大文件.txt").c_str(), times, 0), 0);

    const fs::path archive = dir / "out.zip";
    ASSERT_TRUE(Pack(archive, [&](ZipHandle zip) {
        // The first call makes the folder entry 存档 with no slash, and the second adds the contents
        // under 存档/.
        return ZipAddFile(zip, "存档", dir / "src") && ZipAddFolder(zip, "存档/", dir / "src");
    }));
    ASSERT_TRUE(Unzip(archive, dir / "dest"));

    EXPECT_EQ(TreeOf(dir / "dest"),
              (std::vector<std::string>{"存档/", "存档/插件/", "存档/插件/只读.ini",
                                        "存档/插件/大文件.txt", "存档/空/", "存档/空/.keep",
                                        "存档/空文件夹/"}));
    EXPECT_EQ(ReadAll(dir / "dest/存档/插件/大文件.txt"), big);
    EXPECT_EQ(ReadAll(dir / "dest/存档/插件/只读.ini"), "ro");
    EXPECT_FALSE(HasWriteBits(dir / "dest/存档/插件/只读.ini"));
    EXPECT_TRUE(HasWriteBits(dir / "dest/存档/插件/大文件.txt"));

    struct stat st {};
    ASSERT_EQ(::stat((dir / "dest/存档/插件/大文件.txt").c_str(), &st), 0);
    // ZIP times store seconds in two-second steps, so 7 s becomes 6 s, one second before the
    // stamp.
    EXPECT_EQ(st.st_mtim.tv_sec, stamp - 1);
}
