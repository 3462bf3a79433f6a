// The seven agent tools against real workspaces and repositories built in temp folders.
#include <gtest/gtest.h>

#include "lib/startup.h"
#include "support/git_fixture.h"
#include "tools/tools.h"

namespace {

using namespace testing_support;

// The tools run on the process the application sets up (libgit2 initialised once).
const bool kProcessReady = (norvi::init_process(), true);
using Json = nlohmann::json;

// Folds both outcomes into one string so that tests can compare them directly; errors are told
// apart by the "ERROR: " prefix.
std::string call(const llm::Tool& tool, std::string_view args) {
  auto r = tool.call(args);
  return r ? *r : "ERROR: " + r.error();
}

// Pins the name, schema and description of every tool byte for byte, so a change of wording in the
// tools has to be repeated here.
TEST(Tools, DefinitionsAreExact) {
  struct Case {
    std::unique_ptr<llm::Tool> tool;
    std::string name, schema;
    std::string description_start;
  };
  // Only definition() is asked of these tools, so the test creates no "/r" folder, and the budget
  // of 1000 plays no part.
  std::vector<Case> cases;
  cases.push_back({tools::read_file_tool("/r", 1000), "read_file",
                   R"j({"properties":{"path":{"description":"Relative path to the file","type":"string"}},"required":["path"],"type":"object"})j",
                   "Read the full contents of a text file from the workspace. The path must be relative to the workspace "
                   "root. Binary files and files larger than 2 MB are rejected. Use this to examine source code, config "
                   "files, or any text file."});
  cases.push_back({tools::read_file_range_tool("/r", 1000), "read_file_range",
                   R"j({"properties":{"end":{"description":"Last line number (1-based, inclusive)","type":"integer"},)j"
                   R"j("path":{"description":"Relative path to the file","type":"string"},)j"
                   R"j("start":{"description":"First line number (1-based)","type":"integer"}},)j"
                   R"j("required":["path","start","end"],"type":"object"})j",
                   "Read a specific line range from a file (1-based, inclusive). Useful for examining a portion of a "
                   "large file without loading it all. Example: path=\"src/main.ts\", start=10, end=50 reads lines 10 "
                   "through 50."});
  cases.push_back({tools::list_files_tool("/r"), "list_files", R"j({"properties":{},"type":"object"})j",
                   "List all files in the workspace (respecting .gitignore). Returns relative paths sorted "
                   "alphabetically. Use this to discover what files exist before reading specific ones."});
  cases.push_back({tools::git_status_tool("/r", 1000), "git_status", R"j({"properties":{},"type":"object"})j",
                   "Show the working-tree git status: which files are staged, modified, or untracked. Read-only. Use "
                   "this first when the user asks about their current changes, or before recommending commit/branch "
                   "advice."});
  cases.push_back({tools::git_diff_tool("/r", 1000), "git_diff",
                   R"j({"properties":{"staged":{"description":"true = staged changes (index vs HEAD), false = unstaged (workdir vs index)","type":"boolean"}},"required":["staged"],"type":"object"})j",
                   "Show the actual diff of pending changes as a unified patch. staged=true shows changes already "
                   "staged for the next commit; staged=false shows unstaged working-tree edits. Read-only. Use this to "
                   "review what the user is about to commit."});
  cases.push_back({tools::git_log_tool("/r", 1000), "git_log",
                   R"j({"properties":{"limit":{"description":"Max commits to return (default 20, cap 200)","type":"integer"},)j"
                   R"j("offset":{"description":"Commits to skip from the newest (default 0)","type":"integer"}},"type":"object"})j",
                   "List recent commits (newest first) with SHA, message, author, time and per-commit file/line stats. "
                   "Read-only. Use this to answer history questions (\"what changed lately?\", \"when was X "
                   "introduced?\") \xE2\x80\x94 then call git_show on interesting SHAs for details."});
  cases.push_back({tools::git_show_tool("/r", 1000), "git_show",
                   R"j({"properties":{"sha":{"description":"Commit SHA (full or short, from git_log)","type":"string"}},"required":["sha"],"type":"object"})j",
                   "Show one commit in detail: full message, author, time, and the list of changed files with "
                   "additions/deletions. Read-only."});
  for (const auto& c : cases) {
    auto def = c.tool->definition();
    EXPECT_EQ(def.name, c.name);
    // Compared as text, not as parsed JSON, so key order counts too: the expected schemas have
    // their keys in alphabetical order at every level.
    EXPECT_EQ(def.parameters.dump(), c.schema) << c.name;
    // The whole description must match, although the field is called description_start.
    EXPECT_EQ(def.description, c.description_start) << c.name;
  }
}

TEST(Tools, TruncateForLlm) {
  const std::string note = " more bytes omitted for context budget)";
  std::string ascii(60000, 'a');
  // 60000 - 50000 = 10000 bytes are reported as left out. The note comes on top of the budget, so
  // the result is longer than 50000 bytes.
  EXPECT_EQ(tools::truncate_for_llm(ascii, 50000), std::string(50000, 'a') + "\n\n... (truncated, 10000" + note);
  // Text of exactly the budget is returned whole, with no note.
  EXPECT_EQ(tools::truncate_for_llm(std::string(50000, 'a'), 50000), std::string(50000, 'a'));
  // A four-byte character straddling the budget: the cut backs up to its first byte.
  for (std::size_t offset = 1; offset <= 3; ++offset) {
    // With offset 1 the character takes bytes 999 to 1002, so a cut at 1000 would split it and
    // moves back to 999. The 4 bytes of the character and the 10 y's are then left out, which
    // makes 14 for every offset.
    std::string text = std::string(1000 - offset, 'x') + "\xF0\x9F\x98\x80" + std::string(10, 'y');
    std::string expected = std::string(1000 - offset, 'x') + "\n\n... (truncated, " + std::to_string(14) + note;
    EXPECT_EQ(tools::truncate_for_llm(text, 1000), expected) << offset;
  }
  // Continuation bytes all the way down: the cut reaches position 0.
  EXPECT_EQ(tools::truncate_for_llm("\x80\x80\x80\x80", 2), "\n\n... (truncated, 4" + note);
}

TEST(Tools, ReadFileAndRange) {
  TempDir ws;
  // The two-byte character sits at positions 49999 and 50000, across the budget. The cut therefore
  // falls at 49999 and leaves out 60000 - 49999 = 10001 bytes.
  ws.write("big.txt", std::string(49999, 'a') + "\xC3\xA9" + std::string(9999, 'b'));  // 60,000 bytes
  ws.write("exact.txt", std::string(50000, 'c'));
  // One line ends in "\r\n", to show that the range tool drops the "\r" along with the line break.
  ws.write("lines.txt", "one\ntwo\r\nthree\nfour\n");
  auto read = tools::read_file_tool(ws.str(), 50000);
  // Kept in a variable because the range tool must later give the same text for the whole file.
  std::string big = call(*read, R"({"path":"big.txt"})");
  EXPECT_EQ(big, std::string(49999, 'a') + "\n\n... (truncated, 10001 more bytes omitted for context budget)");
  // Covers two things at once: a file of exactly the budget is not cut, and an unknown argument is
  // ignored.
  EXPECT_EQ(call(*read, R"({"path":"exact.txt","extra":1})"), std::string(50000, 'c'));
  EXPECT_EQ(call(*read, "{}"), "ERROR: failed to parse tool arguments: missing field `path`");
  // null, even with spaces around it, is treated like an empty object, so the complaint is about
  // the missing field and not about the type.
  EXPECT_EQ(call(*read, " null "), "ERROR: failed to parse tool arguments: missing field `path`");
  // Only the prefix is checked here, leaving the parser's own wording free to change.
  EXPECT_TRUE(call(*read, "{\"path\":").starts_with("ERROR: failed to parse tool arguments: "));
  // The path climbs out of the workspace and has to be refused.
  EXPECT_TRUE(call(*read, R"({"path":"../outside.txt"})").starts_with("ERROR: "));
  EXPECT_TRUE(call(*read, R"({"path":"missing.txt"})").starts_with("ERROR: "));

  auto range = tools::read_file_range_tool(ws.str(), 50000);
  // Both ends are included and the last line comes without its line break.
  EXPECT_EQ(call(*range, R"({"path":"lines.txt","start":2,"end":3})"), "two\nthree");
  // Arguments may also come as an array, taken in the order path, start, end.
  EXPECT_EQ(call(*range, R"(["lines.txt",1,1])"), "one");
  // Line numbers are unsigned 32-bit values, so a negative one fails while the arguments are
  // parsed, before any file is read. The 4000000000 used further down still fits that type and
  // simply runs past the last line.
  EXPECT_EQ(call(*range, R"({"path":"lines.txt","start":-1,"end":3})"),
            "ERROR: failed to parse tool arguments: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call(*range, R"({"path":"lines.txt","start":1})"), "ERROR: failed to parse tool arguments: missing field `end`");
  // Cut to the budget as a whole read would be, the note counting every byte left out.
  EXPECT_EQ(call(*range, R"({"path":"big.txt","start":1,"end":4000000000})"), big);
}

TEST(Tools, ListFilesGivesTheFirst200SortedPaths) {
  TempDir ws;
  for (int i = 0; i < 350; ++i) {
    char name[32];
    // Names are created from f349.txt down to f000.txt, so a listing in creation order would not
    // pass for a sorted one. The zero padding makes alphabetical and numeric order agree.
    std::snprintf(name, sizeof name, "f%03d.txt", 349 - i);
    ws.write(name, "x");
  }
  // Hidden folders are listed as well; only what .gitignore names is left out.
  ws.write(".hidden/a.txt", "h");
  // The workspace is a plain folder without a repository, so the ignore rules must work without
  // one.
  ws.write(".gitignore", "ignored/\n");
  ws.write("ignored/skip.txt", "s");
  auto list = tools::list_files_tool(ws.str());
  // The tool takes no arguments: an empty object, null and an object with unknown members all give
  // the same list.
  for (const char* args : {"{}", "null", R"({"anything":true})"}) {
    Json paths = Json::parse(call(*list, args));
    ASSERT_TRUE(paths.is_array()) << args;
    // There are 352 files to list, the 350 numbered ones plus .gitignore and .hidden/a.txt, so the
    // limit of 200 takes effect.
    ASSERT_EQ(paths.size(), 200u);
    // "." sorts before "f", which puts the two dotted paths first.
    EXPECT_EQ(paths[0], ".gitignore");
    EXPECT_EQ(paths[1], ".hidden/a.txt");
    EXPECT_EQ(paths[2], "f000.txt");
    // Two dotted paths come before f000.txt, so index 199 holds number 199 - 2 = 197.
    EXPECT_EQ(paths[199], "f197.txt");
  }
  // Ignoring unknown members does not extend to other JSON types: a bare number is refused.
  EXPECT_EQ(call(*list, "5"), "ERROR: failed to parse tool arguments: invalid type: integer `5`, expected a map");
}

TEST(Tools, GitToolsOnARepository) {
  GitRepo repo;
  repo.write("a.txt", "one\n");
  // Fixed times 100 seconds apart make the newest-first order certain; two commits made within the
  // same second could tie.
  std::string first = repo.commit_all("first", 1700000000);
  repo.write("a.txt", "one\ntwo\n");
  std::string second = repo.commit_all("second\n\nbody", 1700000100);

  auto status = tools::git_status_tool(repo.root(), 50000);
  auto diff = tools::git_diff_tool(repo.root(), 50000);
  auto log = tools::git_log_tool(repo.root(), 50000);
  auto show = tools::git_show_tool(repo.root(), 50000);

  // A clean tree still gives the full object. The comparison is on text, so member order and
  // indentation are part of what is checked.
  for (const char* args : {"{}", "null"})
    EXPECT_EQ(call(*status, args), "{\n  \"files\": [],\n  \"notARepo\": false,\n  \"emptyRepo\": false\n}");
  EXPECT_EQ(call(*diff, R"({"staged":false})"), "(no unstaged changes — working tree matches index)");
  EXPECT_EQ(call(*diff, R"({"staged":true})"), "(no staged changes — index matches HEAD)");
  // `staged` has no default: leaving it out is an error, whereas the log tool's arguments are
  // optional.
  EXPECT_EQ(call(*diff, "{}"), "ERROR: failed to parse tool arguments: missing field `staged`");

  Json entries = Json::parse(call(*log, "{}"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["sha"], second);
  // A null limit counts as not given, and skipping one of the two commits leaves one.
  EXPECT_EQ(Json::parse(call(*log, R"({"offset":1,"limit":null})")).size(), 1u);
  // Skipping every commit gives the same text as a repository that has none.
  EXPECT_EQ(call(*log, R"({"offset":2})"), "(no commits yet)");
  EXPECT_NE(call(*log, "{}").find("\n  {\n    \"sha\": "), std::string::npos);  // indented two spaces a level

  // Seven digits of the id are enough to find the commit, and the reply carries the full one.
  Json commit = Json::parse(call(*show, "{\"sha\":\"" + first.substr(0, 7) + "\"}"));
  EXPECT_EQ(commit["sha"], first);
  EXPECT_EQ(commit["files"][0]["path"], "a.txt");
  EXPECT_TRUE(call(*show, R"({"sha":"zzz"})").starts_with("ERROR: "));

  // Leaves one change on each side: a.txt is edited but not staged, b.txt is new and staged.
  repo.write("a.txt", "one\ntwo\nthree\n");
  repo.write("b.txt", "new\n");
  repo.git({"add", "b.txt"});
  std::string unstaged = call(*diff, R"({"staged":false})");
  EXPECT_NE(unstaged.find("+three"), std::string::npos);
  // b.txt is the same in the index and the work tree, so it must not appear among the unstaged
  // changes.
  EXPECT_EQ(unstaged.find("b.txt"), std::string::npos);
  EXPECT_NE(call(*diff, R"({"staged":true})").find("+new"), std::string::npos);
  Json st = Json::parse(call(*status, "{}"));
  // Status counts both sides together: the unstaged a.txt and the staged b.txt.
  EXPECT_EQ(st["files"].size(), 2u);

  // Results are cut to the budget.
  repo.write("a.txt", std::string(5000, 'z') + "\n");
  auto small = tools::git_diff_tool(repo.root(), 1000);
  std::string cut = call(*small, R"({"staged":false})");
  EXPECT_NE(cut.find("more bytes omitted for context budget)"), std::string::npos);
  // The budget of 1000 bytes plus a note of about 60 stays under this bound.
  EXPECT_LT(cut.size(), 1100u);
}

TEST(Tools, GitToolsOutsideARepository) {
  TempDir plain;
  // Status reports a missing repository as a field of a normal reply, while diff and log return an
  // error.
  EXPECT_EQ(Json::parse(call(*tools::git_status_tool(plain.str(), 50000), "{}"))["notARepo"], true);
  EXPECT_EQ(call(*tools::git_diff_tool(plain.str(), 50000), R"({"staged":true})"), "ERROR: not a git repository");
  EXPECT_EQ(call(*tools::git_log_tool(plain.str(), 50000), "{}"), "ERROR: not a git repository");
}

TEST(Tools, EmptyRepositoryHasNoCommitsYet) {
  // The fixture runs git init and makes no commit, so HEAD names a branch that does not exist yet.
  // The log tool must answer with a plain message here, not an error.
  GitRepo repo;
  EXPECT_EQ(call(*tools::git_log_tool(repo.root(), 50000), "{}"), "(no commits yet)");
}

}  // namespace
