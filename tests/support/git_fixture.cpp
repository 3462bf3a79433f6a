/*
 * Builds real repositories for tests by running the git command line in a "repo" folder inside a
 * TempDir. Commands pass through run_process with the environment from env(), which points HOME at
 * the temp folder. HOME is the parent of the work tree, so configuration files written there do
 * not show up as untracked files. Most helpers fail the test through EXPECT_EQ yet still return,
 * so a test goes on after a failed git call.
 */
#include "support/git_fixture.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/startup.h"

namespace testing_support {

GitRepo::GitRepo() : GitRepo(true) {}

GitRepo::GitRepo(bool init) {
  norvi::init_process();
  fs::create_directories(temp_.path() / "repo");
  root_ = (temp_.path() / "repo").string();
  if (!init) return;
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.com"});
  // Commits must not depend on a signing key being available.
  git({"config", "commit.gpgsign", "false"});
  // Keeps line endings as the tests wrote them.
  git({"config", "core.autocrlf", "false"});
}

std::vector<std::string> GitRepo::env() const {
  // Shuts out system and user configuration, stops git from waiting at a credentials prompt, and
  // fixes the language of its messages.
  return {"HOME=" + temp_.str(), "XDG_CONFIG_HOME=" + temp_.str() + "/.config", "GIT_CONFIG_NOSYSTEM=1",
          "GIT_TERMINAL_PROMPT=0", "LC_ALL=C"};
}

ProcessResult GitRepo::try_git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, root_, env());
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
  ProcessResult r = try_git(args);
  std::string line;
  for (const auto& a : args) line += " " + a;
  EXPECT_EQ(r.status, 0) << "git" << line << " failed:\n" << r.err;
  return r.out;
}

std::string GitRepo::sh(const std::string& command) const {
  ProcessResult r = run_process({"/bin/sh", "-c", command}, root_, env());
  EXPECT_EQ(r.status, 0) << "command failed: " << command << "\n" << r.err;
  return r.out;
}

void GitRepo::write(const std::string& rel, const std::string& content) const { temp_.write("repo/" + rel, content); }

std::string GitRepo::read(const std::string& rel) const { return temp_.read("repo/" + rel); }

bool GitRepo::exists(const std::string& rel) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink counts as existing.
  return fs::exists(fs::symlink_status(fs::path(root_) / rel, ec));
}

std::string GitRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  return rev("HEAD");
}

std::string GitRepo::commit_all(const std::string& message, long long seconds) const {
  git({"add", "-A"});
  // For 1700000000 this gives "@1700000000 +0000"; the "@" marks the number as seconds since 1970.
  std::string date = "@" + std::to_string(seconds) + " +0000";
  ProcessResult r = run_process({"git", "commit", "-q", "--allow-empty", "-m", message}, root_,
                                [&] {
                                  auto e = env();
                                  // Both dates are set, since git keeps author and committer time
                                  // separately and the commit id depends on both.
                                  e.push_back("GIT_AUTHOR_DATE=" + date);
                                  e.push_back("GIT_COMMITTER_DATE=" + date);
                                  return e;
                                }());
  EXPECT_EQ(r.status, 0) << r.err;
  return rev("HEAD");
}

void GitRepo::conflict(const std::string& path) const {
  write(path, "base\n");
  commit_all("base");
  git({"checkout", "-q", "-b", "other"});
  write(path, "theirs\n");
  commit_all("theirs");
  git({"checkout", "-q", "main"});
  write(path, "ours\n");
  commit_all("ours");
  // The merge has to fail: a clean merge would mean there is no conflict to test.
  EXPECT_NE(try_git({"merge", "-q", "other"}).status, 0);
}

std::string GitRepo::rev(const std::string& revision) const {
  std::string out = git({"rev-parse", "--verify", revision});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string GitRepo::porcelain() const { return git({"status", "--porcelain", "-uall"}); }

}  // namespace testing_support
