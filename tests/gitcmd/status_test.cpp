// git_status: letters, ordering, the not-a-repository and empty-repository records, and the
// reply through the command table.
#include <gtest/gtest.h>

#include <filesystem>

#include "gitcmd/index_file.h"
#include "gitcmd/repo.h"
#include "gitcmd/status.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;
using testing_support::invoke;
namespace fs = std::filesystem;

namespace {

// "path staged/unstaged" lines for compact comparison ("-" for no letter).
std::string summary(const GitStatus& s) {
  std::string out;
  for (const auto& f : s.files) out += f.path + " " + f.staged.value_or("-") + f.unstaged.value_or("-") + "\n";
  return out;
}

// The reply exactly as the headless runner prints it.
std::string raw_reply(const std::string& command, const nlohmann::json& args) {
  auto r = testing_support::run_process({NORVI_CMD_PATH, command, args.dump()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

GitStatus status_of(const GitRepo& g) {
  auto s = git_status(g.root());
  EXPECT_TRUE(s.ok()) << s.error();
  return s.ok() ? *s : GitStatus{};
}

}  // namespace

TEST(GitStatus, NotARepoAndMissingRoot) {
  GitRepo g(false);
  EXPECT_EQ(raw_reply("git_status", {{"root", g.root()}}), R"({"files":[],"notARepo":true,"emptyRepo":false})");
  auto missing = invoke("git_status", {{"root", g.root() + "/missing"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "workspace path does not exist");
  EXPECT_EQ(invoke("git_stage", {{"root", g.root()}, {"path", "a"}}).value, "not a git repository");
}

TEST(GitStatus, EmptyRepoWithStagedAndUntracked) {
  GitRepo g;
  g.write("added.txt", "a");
  g.write("new.txt", "n");
  g.git({"add", "added.txt"});
  auto s = status_of(g);
  EXPECT_TRUE(s.empty_repo);
  EXPECT_EQ(summary(s), "added.txt A-\nnew.txt -A\n");
}

TEST(GitStatus, LettersAndOrderMatchGit) {
  GitRepo g;
  g.write("Upper.txt", "u\n");
  g.write("a.txt", "a\n");
  g.write("gone.txt", "g\n");
  g.write("removed.txt", "r\n");
  g.write("typed.txt", "t\n");
  g.commit_all("base");
  g.write("a.txt", "a2\n");
  g.git({"add", "a.txt"});
  g.write("a.txt", "a3\n");                     // staged and unstaged change
  g.write("both-new.txt", "n\n");
  g.git({"add", "both-new.txt"});
  g.write("both-new.txt", "n2\n");              // added, then changed again
  fs::remove(g.root() + "/gone.txt");           // deleted, not staged
  g.git({"rm", "-q", "removed.txt"});           // deletion staged
  fs::remove(g.root() + "/typed.txt");
  fs::create_symlink("a.txt", g.root() + "/typed.txt");  // type change only: "T" as git lists it
  g.write("untracked/one.txt", "1");
  g.write("untracked/deep/two.txt", "2");
  g.write("ignored.log", "x");
  g.write("Upper.txt", "u2\n");
  g.write(".gitignore", "*.log\n");

  auto s = status_of(g);
  EXPECT_FALSE(s.empty_repo);
  EXPECT_EQ(summary(s),
            ".gitignore -A\n"
            "Upper.txt -M\n"
            "a.txt MM\n"
            "both-new.txt AM\n"
            "gone.txt -D\n"
            "removed.txt D-\n"
            "typed.txt -T\n"
            "untracked/deep/two.txt -A\n"
            "untracked/one.txt -A\n");
  // Staging the deletion turns the unstaged "D" into a staged one.
  g.git({"rm", "-q", "gone.txt"});
  bool found = false;
  for (const auto& f : status_of(g).files)
    if (f.path == "gone.txt") {
      found = true;
      EXPECT_EQ(f.staged.value_or("-") + f.unstaged.value_or("-"), "D-");
    }
  EXPECT_TRUE(found);
}

TEST(GitStatus, ByteExactReply) {
  GitRepo g;
  g.write("b.txt", "b\n");
  g.write("a.txt", "a\n");
  g.commit_all("base");
  g.write("b.txt", "changed\n");
  g.write("B.txt", "new\n");
  g.git({"add", "B.txt"});
  // With the index it was read from, which the status does not write.
  std::string index = gitcmd::index_stamp(g.root() + "/.git/index");
  ASSERT_FALSE(index.empty());
  EXPECT_EQ(raw_reply("git_status", {{"root", g.root()}, {"extra", 1}}),
            R"({"files":[{"path":"B.txt","staged":"A"},{"path":"b.txt","unstaged":"M"}],"notARepo":false,"emptyRepo":false,"indexStamp":")" +
                index + R"("})");
}

TEST(GitStatus, ConflictIsCC) {
  GitRepo g;
  g.conflict("f.txt");
  EXPECT_EQ(summary(status_of(g)), "f.txt CC\n");
}

// Every path the git program lists is listed, type changes with its letter "T": the panel shows
// what a commit would take. Each case is checked against `git status --porcelain`, through the
// library's status and through the scan that large repositories use.
TEST(GitStatus, TypeChangesAreListedAsGitListsThem) {
  struct Case {
    const char* name;
    void (*change)(const GitRepo&);
  };
  std::vector<Case> cases = {
      {"file to link, unstaged", [](const GitRepo& g) {
         fs::remove(g.root() + "/f");
         fs::create_symlink("a.txt", g.root() + "/f");
       }},
      {"file to link, staged", [](const GitRepo& g) {
         fs::remove(g.root() + "/f");
         fs::create_symlink("a.txt", g.root() + "/f");
         g.git({"add", "f"});
       }},
      {"link to empty file, unstaged", [](const GitRepo& g) {
         fs::remove(g.root() + "/link");
         g.write("link", "");
       }},
      {"link to file, staged, then changed again", [](const GitRepo& g) {
         fs::remove(g.root() + "/link");
         g.write("link", "text\n");
         g.git({"add", "link"});
         g.write("link", "more\n");
       }},
      {"file to link staged, back to a file in the work tree", [](const GitRepo& g) {
         fs::remove(g.root() + "/f");
         fs::create_symlink("a.txt", g.root() + "/f");
         g.git({"add", "f"});
         fs::remove(g.root() + "/f");
         g.write("f", "q\n");
       }},
  };
  for (const Case& c : cases) {
    GitRepo g;
    g.write("a.txt", "AAA\n");
    g.write("f", "q\n");
    fs::create_symlink("a.txt", g.root() + "/link");
    g.commit_all("base");
    c.change(g);
    // The git program's two letters, "?" read as an untracked "A" and " " as none.
    std::string want;
    std::string porcelain = g.porcelain();
    for (size_t at = 0; at < porcelain.size();) {
      size_t end = porcelain.find('\n', at);
      std::string line = porcelain.substr(at, end - at);
      at = end + 1;
      auto letter = [](char x) { return x == ' ' ? '-' : x == '?' ? 'A' : x; };
      want += line.substr(3) + " " + letter(line[0]) + letter(line[1]) + "\n";
    }
    EXPECT_EQ(summary(status_of(g)), want) << c.name;
    auto repo = open_repo_required(g.root());
    ASSERT_TRUE(repo.ok());
    auto scanned = scan_status(repo->get(), 0);
    ASSERT_TRUE(scanned.has_value()) << c.name;
    ASSERT_TRUE(scanned->ok()) << c.name;
    EXPECT_EQ(summary(**scanned), want) << c.name;
  }
}
