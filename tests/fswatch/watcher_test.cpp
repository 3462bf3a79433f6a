// The recursive inotify watcher on its own: what it watches, renames, overflow and the limit.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "fswatch/watcher.h"
#include "support/fixture.h"

namespace {

using namespace testing_support;
using fswatch::Watcher;

bool skip_node_modules(std::string_view name) { return name == "node_modules"; }

// Everything reported within `ms` after the first change.
std::set<std::string> collect(Watcher& w, int ms = 400) {
  std::set<std::string> paths;
  std::vector<fswatch::Change> changes;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    changes.clear();
    if (w.wait(50, changes) == Watcher::Wake::stopped) break;
    for (auto& c : changes) paths.insert(c.path);
  }
  return paths;
}

TEST(Watcher, SkippedFoldersAreNotWatched) {
  TempDir dir;
  for (const char* d : {"src/a", "src/b", "node_modules/x/y", "lib/node_modules/z"}) fs::create_directories(dir.path() / d);
  auto w = Watcher::create();
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE((*w)->add_tree(dir.str(), skip_node_modules));
  // root, src, src/a, src/b, lib
  EXPECT_EQ((*w)->watched_folders(), 5u);
  dir.write("node_modules/x/y/f", "x");
  dir.write("src/a/f", "x");
  EXPECT_EQ(collect(**w), std::set<std::string>({"src/a/f"}));
}

TEST(Watcher, FolderMovedInIsWatchedAndListed) {
  TempDir dir, outside;
  outside.write("pkg/inner/file", "x");
  auto w = Watcher::create();
  ASSERT_TRUE((*w)->add_tree(dir.str(), skip_node_modules));
  fs::rename(outside.path() / "pkg", dir.path() / "pkg");
  EXPECT_EQ(collect(**w), std::set<std::string>({"pkg", "pkg/inner", "pkg/inner/file"}));
  dir.write("pkg/inner/later", "x");
  EXPECT_EQ(collect(**w), std::set<std::string>({"pkg/inner/later"}));
  // Moved out again: its watches go with it, and nothing below it is reported any more.
  std::size_t before = (*w)->watched_folders();
  fs::rename(dir.path() / "pkg", outside.path() / "gone");
  EXPECT_EQ(collect(**w), std::set<std::string>({"pkg"}));
  EXPECT_EQ((*w)->watched_folders(), before - 2);
  outside.write("gone/inner/after", "x");
  EXPECT_TRUE(collect(**w, 200).empty());
}

TEST(Watcher, OverflowIsAnsweredByARescan) {
  TempDir dir;
  auto w = Watcher::create();
  ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
  // More events than the kernel queues (16,384 here) before the watcher reads any.
  int max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  int files = max_queued / 2 + 100;  // each creation queues a create and a close-write
  for (int i = 0; i < files; ++i) {
    int fd = open((dir.path() / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    close(fd);
  }
  auto paths = collect(**w, 600);
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(files));
  EXPECT_EQ(paths.count("f" + std::to_string(files - 1)), 1u);
}

TEST(Watcher, StopEndsTheWait) {
  TempDir dir;
  auto w = Watcher::create();
  ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
  (*w)->stop();
  std::vector<fswatch::Change> changes;
  EXPECT_EQ((*w)->wait(-1, changes), Watcher::Wake::stopped);
}

TEST(Watcher, MissingRootFails) {
  auto w = Watcher::create();
  auto tree = (*w)->add_tree("/nonexistent/folder", nullptr);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "No such file or directory");
}

// Runs in a child process inside a user namespace whose watch limit is lowered to 4, so the
// limit of the machine is left alone.
TEST(Watcher, WatchLimitFailsWithAClearText) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) fs::create_directories(dir.path() / ("d" + std::to_string(i)));
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto report = [&](const std::string& text, int code) {
      [[maybe_unused]] ssize_t n = write(pipefd[1], text.data(), text.size());
      _exit(code);
    };
    if (unshare(CLONE_NEWUSER) != 0) report("no user namespace", 2);
    int fd = open("/proc/sys/user/max_inotify_watches", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, "4", 1) != 1) report("cannot lower the limit", 2);
    close(fd);
    auto w = Watcher::create();
    if (!w) report(w.error(), 1);
    auto tree = (*w)->add_tree(dir.str(), nullptr);
    if (tree) report("watched all", 1);
    report(tree.error() + "|" + std::to_string((*w)->watched_folders()), 0);
  }
  close(pipefd[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << text;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("fs.inotify.max_user_watches"), std::string::npos) << text;
  // Nothing is left watched in part.
  EXPECT_EQ(text.substr(text.find('|')), "|0");
}

}  // namespace

namespace {

// The folder is renamed before the watcher reads its creation, so no watch could be made
// under its first name.
TEST(Watcher, FolderRenamedBeforeItsCreationIsReadIsWatched) {
  TempDir dir;
  auto w = Watcher::create();
  ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
  fs::create_directory(dir.path() / "first");
  fs::rename(dir.path() / "first", dir.path() / "second");
  EXPECT_EQ(collect(**w), std::set<std::string>({"first", "second"}));
  dir.write("second/file", "x");
  EXPECT_EQ(collect(**w), std::set<std::string>({"second/file"}));
}

}  // namespace
