// Line actions while another program saves the same file, with the git program as the oracle:
// a newer save is never overwritten by "Revert change", and never hidden by "Stage change".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/beneath.h"
#include "gitcmd/line_staging.h"
#include "support/git_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::GitRepo;

constexpr const char* kBase = "a\nb\nc\nd\ne\n";
constexpr const char* kWork = "a\nB\nc\nd\ne\n";
constexpr const char* kEditor = "a\nB\nc\nd\nE saved by the editor\n";

// The hook runs at the last moment a save can land unseen: right before the revert's new file
// takes the old one's place.
struct BeforeExchange {
  explicit BeforeExchange(std::function<void()> hook) { base::set_before_save_exchange_for_tests(std::move(hook)); }
  ~BeforeExchange() { base::set_before_save_exchange_for_tests({}); }
};

void write_in_place(const std::string& file, const std::string& content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

void save_by_rename(const std::string& file, const std::string& content) {
  std::string tmp = file + ".editor-tmp";
  {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  ASSERT_EQ(::rename(tmp.c_str(), file.c_str()), 0);
}

// Nothing but the repository's own entries and `f` is left in the work tree.
std::vector<std::string> leftovers(const GitRepo& repo) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(repo.root())) {
    std::string name = e.path().filename().string();
    if (name != ".git" && name != "f") out.push_back(name);
  }
  return out;
}

struct RevertCase {
  const char* name;
  std::function<void(const std::string& file)> save;  // what another program does meanwhile
  const char* expected_file;                          // nullptr: the file is gone
  bool refused;
};

class RevertWhileSaved : public testing::TestWithParam<RevertCase> {};

TEST_P(RevertWhileSaved, TheNewerSaveIsNeverOverwritten) {
  const RevertCase& c = GetParam();
  GitRepo repo;
  repo.write("f", kBase);
  repo.commit_all("base");
  repo.write("f", kWork);
  const std::string file = repo.root() + "/f";
  base::Status done;
  {
    BeforeExchange hook([&] {
      if (c.save) c.save(file);
    });
    done = gitcmd::git_discard_lines(repo.root(), "f", {2, 2, 2, 2}, kWork, kBase);
  }
  EXPECT_EQ(!done, c.refused) << (done ? "" : done.error());
  if (c.refused)
    EXPECT_EQ(done.error(), "file changed since the diff was loaded — reload the diff and try again");
  if (c.expected_file) {
    EXPECT_EQ(repo.read("f"), c.expected_file);
  } else {
    EXPECT_FALSE(repo.exists("f"));
  }
  EXPECT_EQ(leftovers(repo), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RevertWhileSaved,
    testing::Values(RevertCase{"nothing_meanwhile", nullptr, kBase, false},
                    RevertCase{"written_in_place", [](const std::string& f) { write_in_place(f, kEditor); }, kEditor,
                               true},
                    // Same size, same bytes but one: no time stamp can tell this apart.
                    RevertCase{"same_size_in_place", [](const std::string& f) { write_in_place(f, "a\nB\nc\nd\nX\n"); },
                               "a\nB\nc\nd\nX\n", true},
                    RevertCase{"saved_by_rename", [](const std::string& f) { save_by_rename(f, kEditor); }, kEditor,
                               true},
                    RevertCase{"deleted", [](const std::string& f) { ::unlink(f.c_str()); }, nullptr, true},
                    // The same bytes saved again: nothing newer to keep, the revert goes ahead.
                    RevertCase{"same_bytes_saved", [](const std::string& f) { save_by_rename(f, kWork); }, kBase,
                               false}),
    [](const testing::TestParamInfo<RevertCase>& info) { return std::string(info.param.name); });

TEST(RevertWhileSaved, AFileWithSeveralNamesIsCheckedRightBeforeItIsWrittenInPlace) {
  // A hard-linked file is written in place: its old bytes are compared right before.
  GitRepo repo;
  repo.write("f", kBase);
  repo.commit_all("base");
  repo.write("f", kWork);
  ASSERT_EQ(::link((repo.root() + "/f").c_str(), (repo.root() + "/.other-name").c_str()), 0);
  write_in_place(repo.root() + "/f", kEditor);
  base::Status done = gitcmd::git_discard_lines(repo.root(), "f", {2, 2, 2, 2}, kWork, kBase);
  EXPECT_FALSE(done);
  EXPECT_EQ(repo.read("f"), kEditor);
  ::unlink((repo.root() + "/.other-name").c_str());
}

// Stage change: the entry's stat data never belongs to a newer file than the content it
// records, so a save that lands right after the file was read is still listed by git.
struct AfterRead {
  explicit AfterRead(std::function<void()> hook) { gitcmd::set_after_work_read_for_tests(std::move(hook)); }
  ~AfterRead() { gitcmd::set_after_work_read_for_tests({}); }
};

TEST(StageWhileSaved, ASameSizeSaveAfterTheReadIsListedByGit) {
  GitRepo repo;
  repo.write("f", "a\nb\nc\n");
  repo.commit_all("base");
  repo.write("f", "a\nB\nc\n");
  // Old enough that its stat data can be recorded at all (see below for a fresh file).
  ::sleep(3);
  const std::string file = repo.root() + "/f";
  struct stat before;
  ASSERT_EQ(::lstat(file.c_str(), &before), 0);
  base::Result<uint32_t> staged = base::Err("not run");
  {
    // The save keeps the old modification time (an editor that preserves it, or a coarse
    // clock): only its change time and content tell.
    AfterRead hook([&] {
      write_in_place(file, "a\nC\nc\n");
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    });
    staged = gitcmd::git_stage_lines(repo.root(), "f", {2, 2, 2, 2}, "a\nb\nc\n", "a\nB\nc\n");
  }
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(repo.git({"show", ":f"}), "a\nB\nc\n");
  EXPECT_EQ(repo.porcelain(), "MM f\n");
  EXPECT_NE(repo.git({"diff"}).find("+C"), std::string::npos);
}

TEST(StageWhileSaved, AFreshFileIsNotClaimedClean) {
  // A save within the same clock tick as the read would carry the same time stamps: the entry
  // of a file changed this lately records no stat data, so git compares the content.
  GitRepo repo;
  repo.write("f", "a\nb\nc\n");
  repo.commit_all("base");
  repo.write("f", "a\nB\nc\n");
  auto staged = gitcmd::git_stage_lines(repo.root(), "f", {2, 2, 2, 2}, "a\nb\nc\n", "a\nB\nc\n");
  ASSERT_TRUE(staged) << staged.error();
  std::string debug = repo.git({"ls-files", "--debug", "f"});
  EXPECT_NE(debug.find("size: 0"), std::string::npos) << debug;
  // And nothing looks changed that is not.
  EXPECT_EQ(repo.porcelain(), "M  f\n");
}

}  // namespace
