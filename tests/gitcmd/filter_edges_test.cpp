// Diffs of files whose filters reshape them, and of versions a partial clone lacks, with the
// git program on the same repository as the oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/git_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::norvi_cmd;

// `git diff --numstat` of one path as {additions, deletions}.
std::pair<uint64_t, uint64_t> numstat(const GitRepo& repo, const std::string& path) {
  std::istringstream in(repo.git({"diff", "--numstat", "--", path}));
  uint64_t adds = 0, dels = 0;
  in >> adds >> dels;
  return {adds, dels};
}

const json* entry_for(const json& list, const std::string& path) {
  for (const json& e : list)
    if (e["path"] == path) return &e;
  return nullptr;
}

struct EmptyCleanCase {
  const char* name;
  const char* clean;       // the driver's clean command
  const char* attributes;  // .gitattributes
  const char* config;      // one more configuration line, or ""
};

class CleanFilterPrintsNothing : public testing::TestWithParam<EmptyCleanCase> {};

// A clean filter whose output is empty for a file that is not: a comment stripper over a file
// of comments. The headless runner is a process of its own,
// so a crash shows as a failed reply instead of ending the test program.
TEST_P(CleanFilterPrintsNothing, TheChangeIsCountedAndShownWithoutACrash) {
  const EmptyCleanCase& c = GetParam();
  GitRepo repo;
  repo.git({"config", "filter.strip.clean", c.clean});
  if (*c.config) repo.git({"config", "core.autocrlf", c.config});
  repo.write(".gitattributes", c.attributes);
  repo.write("f.txt", "x\n");
  repo.write("g.md", "y\n");
  repo.commit_all("base");
  repo.write("f.txt", "# only a comment\n");
  repo.write("g.md", "y\nz\n");
  ASSERT_EQ(repo.porcelain(), " M f.txt\n M g.md\n");
  json root = {{"root", repo.root()}};

  CmdReply summary = norvi_cmd("git_diff_summary", root);
  ASSERT_TRUE(summary.ok) << summary.value;
  for (const char* path : {"f.txt", "g.md"}) {
    const json* e = entry_for(summary.value["unstaged"], path);
    ASSERT_NE(e, nullptr) << path << summary.value;
    auto [adds, dels] = numstat(repo, path);
    EXPECT_EQ((*e)["additions"], adds) << path;
    EXPECT_EQ((*e)["deletions"], dels) << path;
  }

  CmdReply patch = norvi_cmd("git_unstaged_diff", root);
  ASSERT_TRUE(patch.ok) << patch.value;
  std::string text = patch.value.get<std::string>();
  // The git program's patch shows the same lines.
  std::string git_patch = repo.git({"diff"});
  for (const char* line : {"\n-x\n", "\n+z\n"}) {
    EXPECT_NE(git_patch.find(line), std::string::npos) << git_patch;
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }

  CmdReply file = norvi_cmd("git_diff_file", {{"root", repo.root()}, {"path", "f.txt"}, {"staged", false}});
  ASSERT_TRUE(file.ok) << file.value;
  EXPECT_EQ(file.value["original"], "x\n");
  EXPECT_EQ(file.value["modified"], "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanFilterPrintsNothing,
    testing::Values(EmptyCleanCase{"comment_stripper", "sed '/^#/d'", "*.txt filter=strip\n", ""},
                    EmptyCleanCase{"with_eol_crlf", "sed '/^#/d'", "*.txt filter=strip text eol=crlf\n", ""},
                    EmptyCleanCase{"with_text_auto", "sed '/^#/d'", "* text=auto\n*.txt filter=strip\n", ""},
                    EmptyCleanCase{"with_autocrlf", "sed '/^#/d'", "*.txt filter=strip\n", "true"}),
    [](const testing::TestParamInfo<EmptyCleanCase>& info) { return std::string(info.param.name); });

// A partial clone holds the versions its checkout needed; older ones stay on the server until
// the git program fetches them. Their counts are unknown, never 0, and opening one says why.
TEST(PartialClone, MissingVersionsAreUnknownNotEmpty) {
  GitRepo source;
  source.git({"config", "uploadpack.allowFilter", "true"});
  for (int i = 1; i <= 3; ++i) {
    source.write("f.txt", "v" + std::to_string(i) + "\nline\n");
    source.commit_all("c" + std::to_string(i));
  }
  GitRepo clone(false);
  clone.sh("git clone -q --filter=blob:none 'file://" + source.root() + "' .");
  const std::string old = clone.rev("HEAD~1");

  CmdReply log = norvi_cmd("git_log", {{"root", clone.root()}, {"offset", 0}, {"limit", 5}});
  ASSERT_TRUE(log.ok) << log.value;
  ASSERT_EQ(log.value.size(), 3u);
  // HEAD~1 against HEAD~2: neither version of f.txt is here.
  EXPECT_EQ(log.value[1].value("countsUnknown", false), true) << log.value[1];

  CmdReply show = norvi_cmd("git_show", {{"root", clone.root()}, {"sha", old}});
  ASSERT_TRUE(show.ok) << show.value;
  ASSERT_EQ(show.value["files"].size(), 1u);
  EXPECT_EQ(show.value["files"][0].value("countsUnknown", false), true) << show.value;

  CmdReply file = norvi_cmd("git_diff_commit_file",
                            {{"root", clone.root()}, {"path", "f.txt"}, {"toSha", old}, {"fromSha", nullptr}});
  EXPECT_FALSE(file.ok);
  EXPECT_NE(file.value.get<std::string>().find("not in this partial clone"), std::string::npos) << file.value;

  // Once the git program fetched them, the counts are its own.
  std::string numstat = clone.git({"log", "--numstat", "--format=%H"});
  log = norvi_cmd("git_log", {{"root", clone.root()}, {"offset", 0}, {"limit", 5}});
  ASSERT_TRUE(log.ok) << log.value;
  for (const json& e : log.value) {
    EXPECT_FALSE(e.contains("countsUnknown")) << e;
    std::string sha = e["sha"];
    size_t at = numstat.find(sha);
    ASSERT_NE(at, std::string::npos);
    std::istringstream in(numstat.substr(at + sha.size()));
    uint64_t adds = 0, dels = 0;
    in >> adds >> dels;
    EXPECT_EQ(e["additions"], adds) << e;
    EXPECT_EQ(e["deletions"], dels) << e;
  }
}

}  // namespace
