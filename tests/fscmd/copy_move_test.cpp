/*
 * Checks copying, moving and importing on real temporary trees, by the returned paths and by what
 * is then on disk. The three operations share one naming rule: an entry keeps its name in the
 * destination unless that name is taken, and then gets a copy suffix. Calls within a test build on
 * each other, since each result occupies a name the next call must avoid. Refused calls are
 * followed by checks that nothing was moved or copied.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fscmd/copy_move.h"
#include "support/fixture.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The suffix goes before the last dot, for folders as well, so v1.2 becomes v1 copy.2; the leading
// dot of .env does not start an extension. Numbering begins at 2, and an empty destination and a
// single dot both mean the root.
TEST(CopyEntry, CollisionFreeNames) {
  TempDir t;
  t.write("notes.txt", "n");
  t.write(".env", "e");
  t.write("archive.tar.gz", "a");
  t.write("v1.2/x", "x");
  EXPECT_EQ(*fscmd::copy_entry(t.str(), "notes.txt", ""), "notes copy.txt");
  EXPECT_EQ(*fscmd::copy_entry(t.str(), "notes.txt", "."), "notes copy 2.txt");
  EXPECT_EQ(*fscmd::copy_entry(t.str(), "notes.txt", ""), "notes copy 3.txt");
  EXPECT_EQ(*fscmd::copy_entry(t.str(), ".env", ""), ".env copy");
  EXPECT_EQ(*fscmd::copy_entry(t.str(), "archive.tar.gz", ""), "archive.tar copy.gz");
  EXPECT_EQ(*fscmd::copy_entry(t.str(), "v1.2", ""), "v1 copy.2");
  EXPECT_EQ(t.read("notes copy 3.txt"), "n");
  EXPECT_EQ(t.read("v1 copy.2/x"), "x");
}

TEST(CopyEntry, DanglingLinkTakesTheNameAndIsNeverWrittenThrough) {
  TempDir outer;
  outer.write("ws/a.txt", "a");
  std::string ws = outer.str() + "/ws";
  // A check that follows links would report this name as free, and writing to it would create the
  // file planted outside the workspace.
  ASSERT_EQ(symlink((outer.str() + "/planted").c_str(), (ws + "/a copy.txt").c_str()), 0);
  EXPECT_EQ(*fscmd::copy_entry(ws, "a.txt", ""), "a copy 2.txt");
  EXPECT_FALSE(fs::exists(outer.path() / "planted"));
}

TEST(CopyEntry, FoldersLinksAndModes) {
  TempDir t;
  t.write("dir/sub/f.sh", "#!/bin/sh\n");
  // A mode that default file creation would not give, so finding it on the copy proves that it was
  // carried over.
  chmod((t.str() + "/dir/sub/f.sh").c_str(), 0751);
  // The target does not exist, so the link can only be copied as a link, with its text unchanged.
  ASSERT_EQ(symlink("../nowhere", (t.str() + "/dir/link").c_str()), 0);
  t.write("dest/keep", "");
  EXPECT_EQ(fscmd::copy_entry(t.str(), "dir", "dir/sub").error(), "cannot copy a folder into itself");
  EXPECT_EQ(fscmd::copy_entry(t.str(), "dir", "dir").error(), "cannot copy a folder into itself");
  EXPECT_EQ(fscmd::copy_entry(t.str(), "dir", "dest/keep").error(), "destination is not a directory: dest/keep");
  EXPECT_EQ(*fscmd::copy_entry(t.str(), "dir", "dest"), "dest/dir");
  struct stat st;
  ASSERT_EQ(stat((t.str() + "/dest/dir/sub/f.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(fs::read_symlink(t.path() / "dest/dir/link"), "../nowhere");
  // The parent of the folder is a valid destination; the name is taken there by the folder itself,
  // hence the suffix.
  EXPECT_EQ(*fscmd::copy_entry(t.str(), "dir", ""), "dir copy");
}

// Opening a pipe for reading normally waits for a writer, so a copy that did so would hang this
// test instead of failing it.
TEST(CopyEntry, NamedPipeFailsWithoutBlocking) {
  TempDir t;
  ASSERT_EQ(mkfifo((t.str() + "/pipe").c_str(), 0644), 0);
  EXPECT_FALSE(fscmd::copy_entry(t.str(), "pipe", "").ok());
}

TEST(MoveEntries, MovesKeepsAndRenamesOnCollision) {
  TempDir t;
  t.write("a/x.txt", "ax");
  t.write("b/x.txt", "bx");
  t.write("dest/x.txt", "dx");
  t.write("dest/y.txt", "dy");
  // The first two sources compete for a name already taken in dest and get copy and copy 2 in
  // batch order. The third is already in dest, so it stays, and its path is returned as given,
  // with the leading dot.
  auto r = fscmd::move_entries(t.str(), {"a/x.txt", "b/x.txt", "./dest/y.txt"}, "dest");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (V{"dest/x copy.txt", "dest/x copy 2.txt", "./dest/y.txt"}));
  EXPECT_EQ(t.read("dest/x.txt"), "dx");
  EXPECT_EQ(t.read("dest/x copy.txt"), "ax");
  EXPECT_EQ(t.read("dest/x copy 2.txt"), "bx");
  // An empty batch succeeds even though the destination does not exist.
  EXPECT_EQ(*fscmd::move_entries(t.str(), {}, "no/such/dir"), V{});
}

TEST(MoveEntries, BatchIsValidatedBeforeAnythingMoves) {
  TempDir t;
  t.write("f.txt", "");
  t.write("dir/inner.txt", "");
  t.write("dest/.keep", "");
  struct Case {
    V sources;
    std::string dest;
    std::string error;
  };
  // Each batch starts with f.txt, and in all but the last row that file could move by itself.
  // Moving entries one by one as they are checked would therefore take it away before the later
  // source is refused.
  const Case cases[] = {
      {{"f.txt", "dir", "dir/inner.txt"}, "dest", "cannot move a folder and its descendant in the same batch"},
      {{"f.txt", ""}, "dest", "cannot move the workspace root"},
      {{"f.txt", "./"}, "dest", "cannot move the workspace root"},
      {{"f.txt", "dir/.."}, "dest", "cannot move the workspace root"},
      {{"f.txt", "dir"}, "dir", "cannot move a folder into itself"},
      {{"f.txt", "missing"}, "dest", "No such file or directory (os error 2)"},
      {{"f.txt", ".."}, "dest", "path escapes workspace: .."},
      {{"f.txt"}, "f.txt", "destination is not a directory: f.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fscmd::move_entries(t.str(), c.sources, c.dest).error(), c.error);
    EXPECT_TRUE(fs::exists(t.path() / "f.txt"));
  }
  // The folder refused in batches above moves without trouble alone, with its content.
  auto moved = fscmd::move_entries(t.str(), {"dir"}, "dest");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, V{"dest/dir"});
  EXPECT_TRUE(fs::exists(t.path() / "dest/dir/inner.txt"));
}

TEST(ImportEntries, CopiesFromOutside) {
  TempDir outside;
  outside.write("file.txt", "f");
  outside.write("folder/a/b.txt", "b");
  ASSERT_EQ(symlink("file.txt", (outside.str() + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((outside.str() + "/pipe").c_str(), 0644), 0);
  TempDir ws;
  ws.write("file.txt", "mine");
  ws.write("in/.keep", "");
  // The names are free in the subfolder, so they are kept even though the root has its own
  // file.txt.
  auto r = fscmd::import_entries(
      ws.str(), {outside.str() + "/file.txt", outside.str() + "/folder", outside.str() + "/link"}, "in");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (V{"in/file.txt", "in/folder", "in/link"}));
  EXPECT_EQ(ws.read("in/folder/a/b.txt"), "b");
  EXPECT_EQ(fs::read_symlink(ws.path() / "in/link"), "file.txt");
  // In the root the name is taken, so the import gets a suffix and the existing file keeps its
  // content.
  EXPECT_EQ(*fscmd::import_entries(ws.str(), {outside.str() + "/file.txt"}, ""), V{"file copy.txt"});
  EXPECT_EQ(ws.read("file.txt"), "mine");

  const std::string pipe = outside.str() + "/pipe";
  // The valid file comes before the pipe, so copying before the whole batch is checked would leave
  // a file copy 2.txt behind; the last check of this test looks for it.
  EXPECT_EQ(fscmd::import_entries(ws.str(), {outside.str() + "/file.txt", pipe}, "").error(),
            "unsupported filesystem entry: " + pipe);
  EXPECT_EQ(fscmd::import_entries(ws.str(), {outside.str() + "/none"}, "").error(),
            outside.str() + "/none: No such file or directory (os error 2)");
  EXPECT_EQ(fscmd::import_entries(ws.str(), {ws.str()}, "in").error(), "cannot import a folder into itself");
  EXPECT_EQ(*fscmd::import_entries(ws.str(), {}, "nowhere"), V{});
  EXPECT_FALSE(fs::exists(ws.path() / "file copy 2.txt"));
}

}  // namespace
