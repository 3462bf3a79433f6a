// The rows of the file commands: argument decoding in table order and the reply shapes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

using testing_support::TempDir;
using testing_support::invoke;
using nlohmann::json;

// Decoding stops at the first argument that fails: the last call lacks `include` and `exclude`
// too, yet only `isRegex` is reported. The writes share the file a, so their order matters:
// create, overwrite, refuse.
TEST(FsCommands, DecodingOrderAndOptionalCreateNew) {
  TempDir t;
  EXPECT_EQ(invoke("read_file", json::object()).value,
            "invalid args `root` for command `read_file`: command read_file missing required key root");
  // No file x exists here, so the answer also shows that decoding fails before the file is looked
  // for.
  EXPECT_EQ(invoke("read_file_range", {{"root", t.str()}, {"path", "x"}, {"start", -1}}).value,
            "invalid args `start` for command `read_file_range`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(invoke("write_file", {{"root", t.str()}, {"path", "a"}, {"content", "1"}}).value, nullptr);
  EXPECT_EQ(invoke("write_file", {{"root", t.str()}, {"path", "a"}, {"content", "2"}, {"createNew", nullptr}}).value,
            nullptr);
  EXPECT_EQ(invoke("write_file", {{"root", t.str()}, {"path", "a"}, {"content", "3"}, {"createNew", true}}).value,
            "destination already exists: a");
  EXPECT_EQ(invoke("write_file", {{"root", t.str()}, {"path", "a"}, {"content", "3"}, {"createNew", "yes"}}).value,
            "invalid args `createNew` for command `write_file`: invalid type: string \"yes\", expected a boolean");
  // Still the second write's text: neither the refused create nor the wrongly typed call wrote 3.
  EXPECT_EQ(t.read("a"), "2");
  EXPECT_EQ(invoke("search_files", {{"root", t.str()}, {"query", "x"}, {"caseSensitive", true}}).value,
            "invalid args `isRegex` for command `search_files`: command search_files missing required key isRegex");
}

// Each step uses what earlier ones left: the copy made in the root is moved into d, and the search
// then finds both files.
TEST(FsCommands, RepliesOfEachKind) {
  TempDir t;
  t.write("b.txt", "hello\n");
  // Six bytes, newline included, make two base64 groups of three: aGVs for the first and bG8K for
  // the second, so no padding follows.
  EXPECT_EQ(invoke("read_file_binary", {{"root", t.str()}, {"path", "b.txt"}}).value, "aGVsbG8K");
  EXPECT_EQ(invoke("list_files", {{"root", t.str()}, {"includeHidden", false}}).value, json::array({"b.txt"}));
  EXPECT_EQ(invoke("copy_entry", {{"root", t.str()}, {"from", "b.txt"}, {"toDir", ""}}).value, "b copy.txt");
  EXPECT_EQ(invoke("create_dir", {{"root", t.str()}, {"path", "d"}}).value, nullptr);
  EXPECT_EQ(invoke("move_entries", {{"root", t.str()}, {"sources", {"b copy.txt"}}, {"destDir", "d"}}).value,
            json::array({"d/b copy.txt"}));
  auto hits = invoke("search_files", {{"root", t.str()}, {"query", "ell"}, {"caseSensitive", false}, {"isRegex", false},
                                      {"include", ""}, {"exclude", ""}, {"includeHidden", false}});
  EXPECT_EQ(hits.value.size(), 2u);
  // Columns count from 1: ell starts at the second character of hello, which gives column 2 and
  // length 3.
  EXPECT_EQ(hits.value[0], json::parse(R"({"path":"b.txt","line":1,"column":2,"length":3,"lineText":"hello","textStart":0,"cutAfter":false})"));
}

TEST(FsCommands, OpenInBrowserRunsTheOpenerWithOneArgument) {
  TempDir t;
  t.write("page.html", "<p>");
  // The script writes its argument count and first argument, one per line, to a file one folder
  // above its own.
  t.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/../opened\"\n");
  std::filesystem::permissions(t.path() / "bin/xdg-open", std::filesystem::perms::owner_all);
  // The old search path stays behind the script's folder because the script itself needs `dirname`
  // from it.
  std::string path = std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  auto lines = testing_support::norvi_cmd_stream(
      {{{"cmd", "open_in_browser"}, {"args", {{"root", t.str()}, {"path", "page.html"}}}},
       {{"cmd", "open_in_browser"}, {"args", {{"root", t.str()}, {"path", ".."}}}}},
      {"PATH=" + t.str() + "/bin:" + path});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], json::parse(R"({"reply":null})"));
  EXPECT_EQ(lines[1]["error"], "path escapes workspace: ..");
  // The reply can arrive before the opener has written its file, so this polls up to 200 times 25
  // ms, or 5 s.
  for (int i = 0; i < 200 && t.read("opened").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(t.read("opened"), "1\n" + t.str() + "/page.html\n");
}

TEST(FsCommands, OpenInBrowserWithoutOpenerNamesIt) {
  TempDir t;
  t.write("page.html", "");
  // The search path is the temporary folder alone, so an xdg-open installed on the machine cannot
  // be found.
  auto lines = testing_support::norvi_cmd_stream(
      {{{"cmd", "open_in_browser"}, {"args", {{"root", t.str()}, {"path", "page.html"}}}}}, {"PATH=" + t.str()});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "cannot open files: `xdg-open` was not found on the search path (install xdg-utils)");
}

}  // namespace
