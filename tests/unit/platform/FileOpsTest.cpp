/*
 * Tests MergeMove and DeleteTree on real folders built from a table of relative paths, where "/"
 * as content stands for a folder, and read back in the same form. MergeMove moves a file or folder
 * to a target; into an existing folder it merges, overwriting files of the same name and keeping
 * the others, and removes the source once everything has moved. Refused moves change nothing, and
 * a clash inside a merge leaves only the clashing entry behind. DeleteTree removes files, folders
 * and links, never following a link.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "TempDir.h"
#include "platform/FileOps.h"

using namespace zentavo::platform;
using zentavo::test::ReadAll;
using zentavo::test::TempDir;
using zentavo::test::WriteAll;
namespace fs = std::filesystem;

namespace {

using Tree = zentavo::test::FileTree;
using zentavo::test::MakeTree;
using zentavo::test::ReadTree;

} // namespace

TEST(MergeMove, MergesIntoAnExistingTree) {
    TempDir dir;
    MakeTree(dir / "from", {{"a.txt", "new a"},
                            {"sub/b.txt", "new b"},
                            {"sub/new.txt", "n"},
                            {"sub/deeper/c.txt", "c"},
                            {"empty", "/"}});
    MakeTree(
        dir / "to",
        {{"a.txt", "old a"}, {"sub/b.txt", "old b"}, {"sub/keep.txt", "k"}, {"other/x.txt", "x"}});

    // The source is gone afterwards, including its empty subfolder, which reappears in the target.
    EXPECT_TRUE(MergeMove(dir / "from", dir / "to"));
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(ReadTree(dir / "to"), (Tree{{"a.txt", "new a"},
                                          {"empty", "/"},
                                          {"other", "/"},
                                          {"other/x.txt", "x"},
                                          {"sub", "/"},
                                          {"sub/b.txt", "new b"},
                                          {"sub/deeper", "/"},
                                          {"sub/deeper/c.txt", "c"},
                                          {"sub/keep.txt", "k"},
                                          {"sub/new.txt", "n"}}));
}

TEST(MergeMove, MovesFilesAndFoldersToNewPlaces) {
    TempDir dir;
    MakeTree(dir.Path(),
             {{"file.txt", "f"}, {"old.txt", "new"}, {"target.txt", "old"}, {"folder/x.txt", "x"}});

    // Missing parent folders of the target are created.
    EXPECT_TRUE(MergeMove(dir / "file.txt", dir / "a" / "b" / "file.txt"));
    EXPECT_EQ(ReadAll(dir / "a" / "b" / "file.txt"), "f");
    // A file moved onto an existing file replaces it.
    EXPECT_TRUE(MergeMove(dir / "old.txt", dir / "target.txt"));
    EXPECT_EQ(ReadAll(dir / "target.txt"), "new");
    EXPECT_TRUE(MergeMove(dir / "folder", dir / "moved"));
    EXPECT_EQ(ReadTree(dir / "moved"), (Tree{{"x.txt", "x"}}));
    EXPECT_EQ(ReadTree(dir.Path()), (Tree{{"a", "/"},
                                          {"a/b", "/"},
                                          {"a/b/file.txt", "f"},
                                          {"moved", "/"},
                                          {"moved/x.txt", "x"},
                                          {"target.txt", "new"}}));
}

TEST(MergeMove, ReportsWhatCouldNotBeMoved) {
    TempDir dir;
    MakeTree(dir.Path(), {{"file.txt", "f"}, {"folder/x.txt", "x"}});
    // A missing source fails without creating the target.
    EXPECT_FALSE(MergeMove(dir / "missing", dir / "to"));
    EXPECT_FALSE(fs::exists(dir / "to"));
    // A file and a folder never replace each other.
    EXPECT_FALSE(MergeMove(dir / "file.txt", dir / "folder"));
    EXPECT_FALSE(MergeMove(dir / "folder", dir / "file.txt"));
    // Into itself.
    EXPECT_FALSE(MergeMove(dir / "folder", dir / "folder" / "inner"));
    // Both a target inside the source and the source itself are refused, and the tree below shows
    // that none of these attempts changed anything.
    EXPECT_FALSE(MergeMove(dir / "folder", dir / "folder"));
    EXPECT_EQ(ReadTree(dir.Path()),
              (Tree{{"file.txt", "f"}, {"folder", "/"}, {"folder/x.txt", "x"}}));

    // One clash inside a merge: the rest moves, the clashing entry stays at the source.
    MakeTree(dir / "src", {{"ok.txt", "ok"}, {"clash", "file"}});
    MakeTree(dir / "dst", {{"clash/inner.txt", "i"}});
    // The merge reports failure as a whole, though ok.txt has moved; the source keeps only the
    // entry that could not go.
    EXPECT_FALSE(MergeMove(dir / "src", dir / "dst"));
    EXPECT_EQ(ReadTree(dir / "src"), (Tree{{"clash", "file"}}));
    EXPECT_EQ(ReadTree(dir / "dst"),
              (Tree{{"clash", "/"}, {"clash/inner.txt", "i"}, {"ok.txt", "ok"}}));
}

TEST(MergeMove, WorksAcrossFileSystems) {
    const fs::path shm = "/dev/shm";
    struct stat a {};
    struct stat b {};
    TempDir dir;
    // Skipped unless /dev/shm exists, is writable and lies on another device than the temporary
    // folder, since only then does a move have to copy.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.Path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev || ::access(shm.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";

    // Named after the temporary folder so that separate runs do not share a target.
    const fs::path other = shm / ("zentavo-test-" + dir.Path().filename().string());
    MakeTree(dir / "from", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    WriteAll(dir / "single.txt", "s");
    MakeTree(dir / "fresh", {{"f/g.txt", "g"}});
    MakeTree(other, {{"sub/b.txt", "old"}, {"keep.txt", "k"}, {"x.txt", "old x"}});
    const bool treeMoved = MergeMove(dir / "from", other);
    const bool fileMoved = MergeMove(dir / "single.txt", other / "x.txt");
    const bool newFolderMoved = MergeMove(dir / "fresh", other / "fresh");
    // The result is read and the target removed from /dev/shm before any check, so nothing stays
    // there whatever the checks find.
    const Tree result = ReadTree(other);
    DeleteTree(other);

    EXPECT_TRUE(treeMoved);
    EXPECT_TRUE(fileMoved);
    EXPECT_TRUE(newFolderMoved);
    // An empty tree here means every source was deleted after its copy.
    EXPECT_EQ(ReadTree(dir.Path()), Tree{});
    EXPECT_EQ(result, (Tree{{"a.txt", "a"},
                            {"fresh", "/"},
                            {"fresh/f", "/"},
                            {"fresh/f/g.txt", "g"},
                            {"keep.txt", "k"},
                            {"sub", "/"},
                            {"sub/b.txt", "b"},
                            {"x.txt", "s"}}));
}

TEST(DeleteTree, RemovesWhateverIsThere) {
    TempDir dir;
    MakeTree(dir.Path(), {{"tree/a/b/c.txt", "c"}, {"file.txt", "f"}, {"kept/inside.txt", "i"}});
    // A folder link to kept, to show that deleting a link does not reach into what it points to.
    fs::create_directory_symlink(dir / "kept", dir / "link");

    EXPECT_TRUE(DeleteTree(dir / "tree"));
    EXPECT_TRUE(DeleteTree(dir / "file.txt"));
    // A path that does not exist counts as deleted.
    EXPECT_TRUE(DeleteTree(dir / "missing"));
    // A link goes, never what it points to.
    EXPECT_TRUE(DeleteTree(dir / "link"));
    EXPECT_EQ(ReadTree(dir.Path()), (Tree{{"kept", "/"}, {"kept/inside.txt", "i"}}));
    // An empty path is refused.
    EXPECT_FALSE(DeleteTree(""));
}
