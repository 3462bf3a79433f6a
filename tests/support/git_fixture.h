// A git repository in a temp folder, built with the git CLI: HOME is the temp folder (the
// user's own configuration is never read or written), user.name/user.email are set and the
// first branch is "main".
#pragma once

#include <string>
#include <vector>

#include "support/fixture.h"

namespace testing_support {

class GitRepo {
 public:
  // A fresh repository at <temp>/repo with no commits. Constructing one also initialises the
  // process's libraries, so tests may call the git functions directly.
  GitRepo();
  // A temp folder with an empty <temp>/repo folder and no repository when `init` is false.
  explicit GitRepo(bool init);

  // The work-tree folder (canonical, no trailing "/").
  const std::string& root() const { return root_; }
  const TempDir& temp() const { return temp_; }

  // Runs git with `args` in the work tree; fails the test on a non-zero exit; returns stdout.
  std::string git(const std::vector<std::string>& args) const;
  // Same, without failing the test.
  ProcessResult try_git(const std::vector<std::string>& args) const;
  // A shell command line run in the work tree with the fixture's environment.
  std::string sh(const std::string& command) const;

  // Work-tree files, relative to root(); parent folders are created.
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;

  // Stages everything and commits; returns the new commit's 40-digit id.
  std::string commit_all(const std::string& message) const;
  // Same, with author and committer time `seconds` since 1970 (UTC), for a fixed history order.
  std::string commit_all(const std::string& message, long long seconds) const;
  // A merge stopped by a conflict on `path`: a base commit, branch "other" changing the file to
  // "theirs\n", main changing it to "ours\n", then `git merge other` on main.
  void conflict(const std::string& path) const;
  // The 40-digit id of a revision.
  std::string rev(const std::string& revision) const;
  // `git status --porcelain` (untracked files listed one by one).
  std::string porcelain() const;

  // The environment given to every git call.
  std::vector<std::string> env() const;

 private:
  TempDir temp_;
  std::string root_;
};

}  // namespace testing_support
