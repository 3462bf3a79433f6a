/*
 * Checks the fscmd calls that read, write, append, create, delete and rename, straight through
 * their C++ functions and against real files. Each test fills a temporary folder of its own,
 * passes it as the root with a path below it, and then compares the result or the exact error
 * text, often reading the disk again to see what changed or stayed. No state is shared between
 * tests, so they can run in any order. System failures are expected in the form "message (os error
 * N)", while the rules of fscmd itself have their own wording.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "fscmd/read.h"
#include "fscmd/write.h"
#include "support/fixture.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// Text is allowed up to 2 MiB (2 * 1024 * 1024 = 2097152 bytes) and binary up to 10 MiB, both
// inclusive; one byte more is refused with the actual size in the message.
TEST(ReadFile, SizeLimitsAtTheBoundary) {
  TempDir t;
  t.write("exact.txt", std::string(2097152, 'a'));
  t.write("over.txt", std::string(2097153, 'a'));
  t.write("bin-exact", std::string(10485760, '\x01'));
  t.write("bin-over", std::string(10485761, '\x01'));
  t.write("empty", "");
  EXPECT_EQ(fscmd::read_file(t.str(), "exact.txt")->size(), 2097152u);
  EXPECT_EQ(fscmd::read_file(t.str(), "over.txt").error(), "file too large (2097153 bytes)");
  // Base64 turns 3 bytes into 4 characters. 10485760 is 3 * 3495253 + 1, so the division drops the
  // odd byte and the final + 4 is its padded group: 13981016 characters.
  EXPECT_EQ(fscmd::read_file_binary(t.str(), "bin-exact")->size(), 10485760u / 3 * 4 + 4);
  EXPECT_EQ(fscmd::read_file_binary(t.str(), "bin-over").error(), "file too large (10485761 bytes)");
  EXPECT_EQ(*fscmd::read_file_binary(t.str(), "empty"), "");
}

TEST(ReadFile, TextRulesAndErrors) {
  TempDir t;
  t.write("bom.txt", "\xEF\xBB\xBFx\r\ny");
  t.write("bad.txt", "ok\xff");
  t.write("dir/x", "");
  // The byte order mark and the "\r\n" come back untouched, unlike in read_file_range, which drops
  // the "\r" of a line ending.
  EXPECT_EQ(*fscmd::read_file(t.str(), "bom.txt"), "\xEF\xBB\xBFx\r\ny");
  // The message repeats the path as the caller spelled it, "./" included. The range read reports
  // the same bad byte with a different text.
  EXPECT_EQ(fscmd::read_file(t.str(), "./bad.txt").error(), "not a UTF-8 text file: ./bad.txt");
  EXPECT_EQ(fscmd::read_file_range(t.str(), "bad.txt", 1, 1).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(fscmd::read_file(t.str(), "dir").error(), "Is a directory (os error 21)");
  EXPECT_EQ(fscmd::read_file(t.str(), "nope").error(), "No such file or directory (os error 2)");
}

// A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a reader
// that opened it that way would hang the test instead of failing it.
TEST(ReadFile, FifoNeverBlocks) {
  TempDir t;
  ASSERT_EQ(mkfifo((t.str() + "/pipe").c_str(), 0644), 0);
  EXPECT_EQ(fscmd::read_file(t.str(), "pipe").error(), "not a regular file: pipe");
  EXPECT_FALSE(fscmd::read_file_range(t.str(), "pipe", 1, 2).ok());
  EXPECT_FALSE(fscmd::read_file_binary(t.str(), "pipe").ok());
}

TEST(ReadFile, Base64) {
  TempDir t;
  t.write("a", "f");
  t.write("b", "fo");
  t.write("c", "foo");
  // The explicit length keeps the zero byte, which would otherwise end the string. The bits of fb
  // ff 00 split into 62, 63, 60 and 0, giving "+/8A", so both special characters of the alphabet
  // appear.
  t.write("d", std::string("\xfb\xff\x00", 3));
  EXPECT_EQ(*fscmd::read_file_binary(t.str(), "a"), "Zg==");
  EXPECT_EQ(*fscmd::read_file_binary(t.str(), "b"), "Zm8=");
  EXPECT_EQ(*fscmd::read_file_binary(t.str(), "c"), "Zm9v");
  EXPECT_EQ(*fscmd::read_file_binary(t.str(), "d"), "+/8A");
}

TEST(ReadFileRange, ClampsAndSplits) {
  TempDir t;
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "l" + std::to_string(i) + "\n";
  t.write("ten.txt", ten);
  t.write("crlf.txt", "a\r\nb\r\n");
  t.write("cr.txt", "a\rb\nlast\r");
  t.write("empty.txt", "");
  t.write("no-eol.txt", "a\nlast");
  // Read as a stream that stops after `end`: what lies past it is never looked at.
  t.write("bad-tail.txt", "ok\nok2\n\xff\xfe");
  const std::string long_line(200000, 'x');
  t.write("long.txt", long_line + "\r\ny");
  struct Case {
    const char* file;
    uint32_t start, end;
    std::string expected;
  };
  // Lines count from 1 and the end is inclusive. A start of 0 acts as 1 and a start past the last
  // line becomes the last line before it is compared with the end: in "ten.txt" 15..10 becomes
  // 10..10 and gives "l10", while 11..9 becomes 10..9 and gives nothing. A "\r" without "\n" after
  // it is ordinary text, as "cr.txt" shows.
  const Case cases[] = {
      {"ten.txt", 0, 3, "l1\nl2\nl3"},   {"ten.txt", 5, 2, ""},
      {"ten.txt", 15, 20, "l10"},        {"ten.txt", 3, 100, "l3\nl4\nl5\nl6\nl7\nl8\nl9\nl10"},
      {"crlf.txt", 1, 2, "a\nb"},        {"cr.txt", 1, 2, "a\rb\nlast\r"},
      {"empty.txt", 0, 10, ""},          {"empty.txt", 1, 1, ""},
      {"ten.txt", 15, 10, "l10"},        {"ten.txt", 11, 9, ""},
      {"ten.txt", 10, 10, "l10"},        {"ten.txt", 1, 0, ""},
      {"no-eol.txt", 5, 2, "last"},      {"no-eol.txt", 5, 1, ""},
      {"bad-tail.txt", 1, 2, "ok\nok2"},  {"long.txt", 2, 2, "y"},
      {"long.txt", 1, 1, long_line},     {"long.txt", 9, 9, "y"},
  };
  for (const Case& c : cases) {
    auto r = fscmd::read_file_range(t.str(), c.file, c.start, c.end);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected) << c.file << " " << c.start << ".." << c.end;
  }
}

// The stream is read in pieces: characters, "\r\n" endings and lines cut at a piece's edge read
// as if whole, and a prefix of the answer keeps memory to what is kept.
TEST(ReadFileRange, PiecesAndKeptPrefix) {
  TempDir t;
  // One byte short of 64 KiB, so with pieces of that size the two bytes that follow fall on
  // different sides of the edge.
  const std::string a(65535, 'a');
  t.write("char-across.txt", a + "\xC3\xA9z\nnext");
  t.write("cr-across.txt", a + "\r\nb");
  t.write("cut-char.txt", a + "\xC3\nnext");
  // 0xC3 and 0xA9 would form a valid character if the "\r" between them were dropped or skipped;
  // the read must still fail.
  t.write("cut-by-cr.txt", a + "\xC3\r\xA9\n");
  const std::string huge(3 << 20, 'h');
  t.write("huge-line.txt", huge + "\ntail");
  struct Case {
    const char* file;
    uint32_t start, end;
    uint64_t keep;
    std::string text;  // or the error
    uint64_t size;
  };
  const Case cases[] = {
      {"char-across.txt", 1, 2, UINT64_MAX, a + "\xC3\xA9z\nnext", a.size() + 8},
      {"cr-across.txt", 1, 2, UINT64_MAX, a + "\nb", a.size() + 2},
      {"cut-char.txt", 1, 1, UINT64_MAX, "stream did not contain valid UTF-8", 0},
      {"cut-by-cr.txt", 1, 1, UINT64_MAX, "stream did not contain valid UTF-8", 0},
      {"huge-line.txt", 1, 2, 10, "hhhhhhhhhh", huge.size() + 5},
      {"huge-line.txt", 7, 9, 3, "tai", 4},
      {"huge-line.txt", 1, 1, 0, "", huge.size()},
  };
  for (const Case& c : cases) {
    auto r = fscmd::read_file_range_prefix(t.str(), c.file, c.start, c.end, c.keep);
    // For a failed read the text column holds the expected error and size is not compared. A row
    // that expects text but fails is still caught, as its text does not match the error.
    if (!r.ok()) {
      EXPECT_EQ(r.error(), c.text) << c.file;
      continue;
    }
    EXPECT_EQ(r->text, c.text) << c.file << " " << c.start << ".." << c.end;
    EXPECT_EQ(r->size, c.size) << c.file << " " << c.start << ".." << c.end;
  }
}

TEST(WriteFile, CreatesFoldersAndTruncates) {
  TempDir t;
  ASSERT_TRUE(fscmd::write_file(t.str(), "new/dir/file.txt", "hello").ok());
  EXPECT_EQ(t.read("new/dir/file.txt"), "hello");
  // The second content is shorter on purpose: without truncation the file would read "xello".
  ASSERT_TRUE(fscmd::write_file(t.str(), "new/dir/file.txt", "x").ok());
  EXPECT_EQ(t.read("new/dir/file.txt"), "x");
}

TEST(WriteFile, CreateNewNeverTruncates) {
  TempDir t;
  t.write("keep.txt", "precious");
  // The last argument asks for a new file. Empty content makes an accidental truncation visible,
  // since "precious" would be gone.
  EXPECT_EQ(fscmd::write_file(t.str(), "keep.txt", "", true).error(), "destination already exists: keep.txt");
  EXPECT_EQ(t.read("keep.txt"), "precious");
  ASSERT_TRUE(fscmd::write_file(t.str(), "fresh.txt", "new", true).ok());
  EXPECT_EQ(t.read("fresh.txt"), "new");
}

TEST(WriteFileAtomic, ReplacesAndLeavesNoTemporary) {
  TempDir t;
  t.write(".norvi/focus.json", "old");
  ASSERT_TRUE(fscmd::write_file_atomic(t.str(), ".norvi/focus.json", "{}").ok());
  EXPECT_EQ(t.read(".norvi/focus.json"), "{}");
  EXPECT_FALSE(fs::exists(t.path() / ".norvi/focus.json.tmp"));
}

TEST(WriteFileAtomic, AFileOfTheUsersAtTheTemporaryNameIsKept) {
  TempDir t;
  t.write("cfg.json", "old");
  // The save has to succeed without using up or removing the file that already sits at this name.
  t.write("cfg.json.tmp", "mine");
  ASSERT_TRUE(fscmd::write_file_atomic(t.str(), "cfg.json", "new").ok());
  EXPECT_EQ(t.read("cfg.json"), "new");
  EXPECT_EQ(t.read("cfg.json.tmp"), "mine");
}

TEST(WriteFileAtomic, TheFileKeepsItsMode) {
  // 04755 includes the set-user-ID bit, hence the 07777 mask below instead of 0777. The trace
  // prints the mode in decimal, so 0600 shows as 384.
  for (mode_t mode : {0600, 0640, 0755, 04755}) {
    SCOPED_TRACE(mode);
    TempDir t;
    t.write("focus.json", "old");
    ASSERT_EQ(chmod((t.path() / "focus.json").c_str(), mode), 0);
    ASSERT_TRUE(fscmd::write_file_atomic(t.str(), "focus.json", "new").ok());
    struct stat st;
    ASSERT_EQ(stat((t.path() / "focus.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(t.read("focus.json"), "new");
  }
}

TEST(WriteFileAtomic, RootIsRefusedBeforeAnythingIsCreated) {
  TempDir outer;
  outer.write("ws/a", "");
  // The root is a sub-folder so that the test can look beside it: a temporary file for the root
  // itself would be "ws.tmp", outside the workspace.
  std::string ws = outer.str() + "/ws";
  for (const char* p : {"", ".", "./"}) {
    EXPECT_EQ(fscmd::write_file_atomic(ws, p, "x").error(), std::string("invalid path: ") + p);
  }
  EXPECT_FALSE(fs::exists(outer.path() / "ws.tmp"));
  EXPECT_TRUE(fs::is_directory(ws));
}

TEST(WriteFileAtomic, TemporaryNameLinkDoesNotCarryTheWriteOutside) {
  TempDir outer;
  outer.write("ws/cfg.json", "old");
  outer.write("victim", "untouched");
  std::string ws = outer.str() + "/ws";
  // Unlike an ordinary file at the temporary name, a link there that leads out of the root makes
  // the save fail, and the link's target keeps its content.
  ASSERT_EQ(symlink((outer.str() + "/victim").c_str(), (ws + "/cfg.json.tmp").c_str()), 0);
  EXPECT_FALSE(fscmd::write_file_atomic(ws, "cfg.json", "new").ok());
  EXPECT_EQ(outer.read("victim"), "untouched");
}

TEST(AppendFile, CreatesThenAppends) {
  TempDir t;
  ASSERT_TRUE(fscmd::append_file(t.str(), "log/a.txt", "one").ok());
  ASSERT_TRUE(fscmd::append_file(t.str(), "log/a.txt", "two").ok());
  EXPECT_EQ(t.read("log/a.txt"), "onetwo");
}

TEST(CreateDir, ExistingIsFineFileInTheWayFails) {
  TempDir t;
  t.write("file", "");
  EXPECT_TRUE(fscmd::create_dir(t.str(), "a/b/c").ok());
  EXPECT_TRUE(fscmd::create_dir(t.str(), "a/b").ok());
  // A folder that already exists counts as success, but a file at that path gives EEXIST.
  EXPECT_EQ(fscmd::create_dir(t.str(), "file").error(), "File exists (os error 17)");
}

TEST(DeleteFile, RootIsRefused) {
  TempDir t;
  t.write("src/x", "");
  // Different spellings of the root, among them a path that climbs back to it and the absolute
  // path, so comparing the text with "." would not be enough.
  for (const std::string& p : {std::string(), std::string("."), std::string("./"), std::string("src/.."), t.str()}) {
    EXPECT_EQ(fscmd::delete_file(t.str(), p).error(), "cannot delete workspace root") << p;
  }
  EXPECT_TRUE(fs::exists(t.path() / "src/x"));
}

TEST(DeleteFile, LinkGoesTargetStays) {
  TempDir t;
  t.write("dir/inner.txt", "keep");
  t.write("file.txt", "keep");
  ASSERT_EQ(symlink("dir", (t.str() + "/dir-link").c_str()), 0);
  ASSERT_EQ(symlink("file.txt", (t.str() + "/file-link").c_str()), 0);
  ASSERT_TRUE(fscmd::delete_file(t.str(), "dir-link").ok());
  ASSERT_TRUE(fscmd::delete_file(t.str(), "./file-link").ok());
  // is_symlink examines the link itself, so it tells whether the link is gone regardless of its
  // target.
  EXPECT_FALSE(fs::is_symlink(t.path() / "dir-link"));
  EXPECT_FALSE(fs::is_symlink(t.path() / "file-link"));
  EXPECT_EQ(t.read("dir/inner.txt"), "keep");
  EXPECT_EQ(t.read("file.txt"), "keep");
  // Given the real folder, the same call removes it with its contents; a second call then finds
  // nothing and reports that.
  ASSERT_TRUE(fscmd::delete_file(t.str(), "dir").ok());
  EXPECT_FALSE(fs::exists(t.path() / "dir"));
  EXPECT_EQ(fscmd::delete_file(t.str(), "dir").error(), "No such file or directory (os error 2)");
}

TEST(RenameFile, NeverOverwrites) {
  TempDir t;
  t.write("a.txt", "a");
  t.write("b.txt", "b");
  EXPECT_EQ(fscmd::rename_file(t.str(), "a.txt", "b.txt").error(), "destination already exists: b.txt");
  EXPECT_EQ(t.read("b.txt"), "b");
  // Missing parent folders of the destination are created on the way.
  ASSERT_TRUE(fscmd::rename_file(t.str(), "a.txt", "deep/er/c.txt").ok());
  EXPECT_EQ(t.read("deep/er/c.txt"), "a");
  EXPECT_FALSE(fs::exists(t.path() / "a.txt"));
}

TEST(RenameFile, NoReplaceEvenWhenTheCheckIsPassed) {
  // The low-level rename is what guards against an entry created after the check.
  TempDir t;
  t.write("a", "a");
  t.write("b", "b");
  // Called with full paths, without a root, and returns the errno value itself instead of a result
  // object.
  EXPECT_EQ(fscmd::rename_no_replace(t.str() + "/a", t.str() + "/b"), EEXIST);
  EXPECT_EQ(t.read("b"), "b");
}

}  // namespace
