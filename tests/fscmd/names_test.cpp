// Names that are not UTF-8 in the work tree: listed, read, saved, renamed, copied, moved,
// deleted and searched like any other, with the name's bytes kept exactly. Calls go the page's
// way: names travel as the reply writer sends them and come back as the page sends them.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "support/fixture.h"

namespace {

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::invoke_as_page;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The byte 0xff occurs nowhere in valid UTF-8, so this name cannot travel through JSON as it is.
// The tests turn it into text with path_text on the way out and back into bytes with path_bytes.
const std::string kBad = "bad\xff.txt";
// 0xe9 announces a three-byte character, but "j" is no continuation byte, so the folder's name is
// invalid too. Paths built on it check a bad parent folder as well as a bad file name.
const std::string kFolder = "d\xe9j\xe0";

// lstat looks at the entry itself and does not follow it, so a dangling link counts as existing.
bool exists(const TempDir& t, const std::string& rel) {
  struct stat st;
  return ::lstat((t.str() + "/" + rel).c_str(), &st) == 0;
}

// The file names of a tree reply, as bytes, with their folders.
void tree_paths(const json& nodes, std::set<std::string>& out) {
  for (const json& n : nodes) {
    // A path that does not decode is recorded as a failure and its node is skipped together with
    // its children; the siblings are still checked.
    auto bytes = base::path_bytes(n["path"].get<std::string>());
    EXPECT_TRUE(bytes) << n;
    if (!bytes) continue;
    out.insert(*bytes);
    auto name = base::path_bytes(n["name"].get<std::string>());
    // The name has to be the tail of the path byte for byte, so the two fields cannot be encoded
    // in ways that disagree.
    EXPECT_TRUE(name && bytes->ends_with(*name)) << n;
    if (n.contains("children")) tree_paths(n["children"], out);
  }
}

// Text that does not decode becomes a marker that no test expects, so the comparison fails and
// shows it. The set makes the order of the reply irrelevant.
std::set<std::string> bytes_of(const json& list) {
  std::set<std::string> out;
  for (const json& p : list) out.insert(base::path_bytes(p.get<std::string>()).value_or("<not a path text>"));
  return out;
}

// args is a copy, so the caller's object stays as it was. The root is set last and replaces one
// already present.
json with(const TempDir& t, json args) {
  args["root"] = t.str();
  return args;
}

}  // namespace

TEST(FsNames, ListedByTreeListAndSearchWithTheirBytes) {
  TempDir t;
  t.write(kBad, "needle one\n");
  // 0x80 is a continuation byte with no lead byte before it, so the folder and the file name are
  // both invalid here.
  t.write(kFolder + "/in\x80side.txt", "needle two\n");
  t.write("plain.txt", "needle three\n");

  CmdReply list = invoke_as_page("list_files", with(t, {{"includeHidden", false}}));
  ASSERT_TRUE(list.ok) << list.value;
  const std::set<std::string> files = {kBad, kFolder + "/in\x80side.txt", "plain.txt"};
  EXPECT_EQ(bytes_of(list.value), files);

  CmdReply tree = invoke_as_page("read_file_tree", with(t, {{"includeHidden", false}}));
  ASSERT_TRUE(tree.ok) << tree.value;
  std::set<std::string> in_tree;
  tree_paths(tree.value, in_tree);
  std::set<std::string> expected = files;
  // The list holds files, while the tree also has a node for the folder, hence one path more.
  expected.insert(kFolder);
  EXPECT_EQ(in_tree, expected);

  CmdReply hits = invoke_as_page("search_files", with(t, {{"query", "needle"}, {"caseSensitive", true}, {"isRegex", false},
                                                          {"include", ""}, {"exclude", ""}, {"includeHidden", false}}));
  ASSERT_TRUE(hits.ok) << hits.value;
  std::set<std::string> hit_paths;
  for (const json& h : hits.value) hit_paths.insert(base::path_bytes(h["path"].get<std::string>()).value_or("?"));
  EXPECT_EQ(hit_paths, files);

  // Replace at one hit of such a file, named as the search named it.
  json target = {{"path", base::path_text(kBad)}, {"line", 1}, {"column", 1}};
  // The query matches in three files but targets names a single hit, so one file may change and be
  // reported; "plain.txt" must keep its "needle".
  CmdReply replaced = invoke_as_page("replace_in_files", with(t, {{"query", "needle"}, {"replacement", "pin"},
                                                                  {"caseSensitive", true}, {"isRegex", false},
                                                                  {"include", ""}, {"exclude", ""},
                                                                  {"includeHidden", false}, {"targets", {target}}}));
  ASSERT_TRUE(replaced.ok) << replaced.value;
  ASSERT_EQ(replaced.value.size(), 1u) << replaced.value;
  EXPECT_EQ(base::path_bytes(replaced.value[0]["path"].get<std::string>()), kBad);
  EXPECT_EQ(t.read(kBad), "pin one\n");
  EXPECT_EQ(t.read("plain.txt"), "needle three\n");
}

TEST(FsNames, ReadSaveRenameCopyMoveDeleteKeepTheBytes) {
  TempDir t;
  t.write(kBad, "first\n");
  fs::create_directory(t.path() / kFolder);
  const std::string p = base::path_text(kBad);

  CmdReply read = invoke_as_page("read_file", with(t, {{"path", p}}));
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_EQ(read.value, "first\n");
  // Each command writes its own name as the content, so reading it back shows which one wrote
  // last. After the loop the file holds "write_file_atomic", which the append below extends by
  // "+".
  for (const char* command : {"write_file", "write_file_atomic"}) {
    ASSERT_TRUE(invoke_as_page(command, with(t, {{"path", p}, {"content", command}})).ok) << command;
    EXPECT_EQ(t.read(kBad), command);
  }
  EXPECT_TRUE(invoke_as_page("append_file", with(t, {{"path", p}, {"content", "+"}})).ok);
  EXPECT_EQ(t.read(kBad), "write_file_atomic+");
  // A save never lands on the name's lossy look-alike.
  EXPECT_FALSE(exists(t, "bad\xef\xbf\xbd.txt"));

  const std::string renamed = kFolder + "/re\xfe.txt";
  ASSERT_TRUE(invoke_as_page("rename_file", with(t, {{"from", p}, {"to", base::path_text(renamed)}})).ok);
  EXPECT_FALSE(exists(t, kBad));
  EXPECT_EQ(t.read(renamed), "write_file_atomic+");

  // An empty toDir stands for the root. The base name is free there because the original now lies
  // in the folder, so the copy keeps it unchanged.
  CmdReply copy = invoke_as_page("copy_entry", with(t, {{"from", base::path_text(renamed)}, {"toDir", ""}}));
  ASSERT_TRUE(copy.ok) << copy.value;
  EXPECT_EQ(base::path_bytes(copy.value.get<std::string>()), "re\xfe.txt");
  EXPECT_EQ(t.read("re\xfe.txt"), "write_file_atomic+");

  t.write("m\x81.txt", "m");
  // The inner braces make a one-element array of sources. The reply lists the new paths: the
  // destination folder plus the old base name.
  CmdReply moved = invoke_as_page("move_entries", with(t, {{"sources", {base::path_text("m\x81.txt")}}, {"destDir", base::path_text(kFolder)}}));
  ASSERT_TRUE(moved.ok) << moved.value;
  EXPECT_EQ(bytes_of(moved.value), std::set<std::string>{kFolder + "/m\x81.txt"});
  EXPECT_EQ(t.read(kFolder + "/m\x81.txt"), "m");

  ASSERT_TRUE(invoke_as_page("create_dir", with(t, {{"path", base::path_text("new\x82")}})).ok);
  EXPECT_TRUE(fs::is_directory(t.path() / "new\x82"));
  ASSERT_TRUE(invoke_as_page("delete_file", with(t, {{"path", base::path_text(renamed)}})).ok);
  EXPECT_FALSE(exists(t, renamed));
  // The folder still holds the file moved into it, so this also covers deleting a folder that is
  // not empty.
  ASSERT_TRUE(invoke_as_page("delete_file", with(t, {{"path", base::path_text(kFolder)}})).ok);
  EXPECT_FALSE(exists(t, kFolder));
}

// A root folder whose own name is not UTF-8 works like any other, and confinement still holds.
TEST(FsNames, RootWithSuchANameAndNoEscape) {
  TempDir t;
  const std::string root = t.str() + "/w\xff";
  fs::create_directory(root);
  // The arguments are built by hand because with() would set the root to the temporary folder
  // itself; this root lies one level below and needs path_text for its own name.
  json args = {{"root", base::path_text(root)}, {"path", "a.txt"}, {"content", "x"}};
  ASSERT_TRUE(invoke_as_page("write_file", args).ok);
  EXPECT_EQ(t.read("w\xff/a.txt"), "x");
  // The file really exists beside the root, so a failed read cannot be put down to a missing file;
  // the error text ties it to the confinement check.
  t.write("outside\xff.txt", "secret");
  CmdReply escaped = invoke_as_page("read_file", {{"root", base::path_text(root)}, {"path", base::path_text("../outside\xff.txt")}});
  EXPECT_FALSE(escaped.ok);
  EXPECT_NE(escaped.value.get<std::string>().find("path escapes workspace"), std::string::npos) << escaped.value;
}
