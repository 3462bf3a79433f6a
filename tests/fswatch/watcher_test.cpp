// The recursive inotify watcher on its own: what it watches, renames, overflow and the limit.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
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

// Runs `body` in a child process inside a user namespace whose watch limit is lowered to 4, so
// the limit of the machine is left alone. Its text and exit code (0 passed, 1 failed, 2 no
// namespace here) come back.
struct ChildAnswer {
  std::string text;
  int code = -1;
};
ChildAnswer with_four_watches(const std::function<std::pair<std::string, int>()>& body) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {"no pipe", 1};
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
    auto [text, code] = body();
    report(text, code);
  }
  close(pipefd[1]);
  ChildAnswer answer;
  char buf[512];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) answer.text.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  answer.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return answer;
}

TEST(Watcher, WatchLimitFailsWithAClearText) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) fs::create_directories(dir.path() / ("d" + std::to_string(i)));
  ChildAnswer r = with_four_watches([&]() -> std::pair<std::string, int> {
    auto w = Watcher::create();
    if (!w) return {w.error(), 1};
    auto tree = (*w)->add_tree(dir.str(), nullptr);
    if (tree) return {"watched all", 1};
    return {tree.error() + "|" + std::to_string((*w)->watched_folders()), 0};
  });
  if (r.code == 2) GTEST_SKIP() << r.text;
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_NE(r.text.find("fs.inotify.max_user_watches"), std::string::npos) << r.text;
  // Nothing is left watched in part.
  EXPECT_EQ(r.text.substr(r.text.find('|')), "|0");
}

// The limit reached after the start: the folders that fit are still watched, the others are
// said to be unwatched once, in the start's words.
TEST(Watcher, WatchLimitReachedLaterIsToldAndTheRestStillWatched) {
  TempDir dir;
  fs::create_directories(dir.path() / "d0");
  ChildAnswer r = with_four_watches([&]() -> std::pair<std::string, int> {
    auto w = Watcher::create();
    if (!w) return {w.error(), 1};
    if (!(*w)->add_tree(dir.str(), nullptr)) return {"the start failed", 1};  // 2 of 4 watches
    std::string before = (*w)->take_error();
    for (const char* d : {"new1", "new2", "new3", "new4"}) {
      fs::create_directories(dir.path() / d / "inner");
      std::ofstream(dir.path() / d / "inner" / "f") << "x";
    }
    collect(**w);
    std::string told = (*w)->take_error();
    std::string again = (*w)->take_error();
    std::ofstream(dir.path() / "root.txt") << "x";
    std::ofstream(dir.path() / "d0" / "later.txt") << "x";
    auto second = collect(**w);
    return {"before=" + before + "|watched=" + std::to_string((*w)->watched_folders()) + "|told=" +
                (told.find("fs.inotify.max_user_watches") != std::string::npos ? "limit" : told) + "|again=" + again +
                "|later=" + std::to_string(second.count("root.txt")) + std::to_string(second.count("d0/later.txt")),
            0};
  });
  if (r.code == 2) GTEST_SKIP() << r.text;
  ASSERT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.text, "before=|watched=4|told=limit|again=|later=11");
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

// The folders below `root` as the watcher names them ("0:" the root, "0:a/b" below it).
std::vector<std::string> folders_on_disk(const fs::path& root) {
  std::vector<std::string> out{"0:"};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !it->is_symlink()) out.push_back("0:" + fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// After whatever happened to the folders: a file written in every folder is reported, and the
// watches are exactly the folders there are.
void expect_every_folder_watched(Watcher& w, const TempDir& dir, const std::string& note) {
  collect(w, 300);  // what the moves themselves reported
  EXPECT_EQ(w.watched_paths(), folders_on_disk(dir.path())) << note;
  std::set<std::string> written;
  for (const std::string& f : folders_on_disk(dir.path())) {
    std::string rel = f.substr(2);
    std::string file = rel.empty() ? "probe" : rel + "/probe";
    dir.write(file, "x");
    written.insert(file);
  }
  auto seen = collect(w, 500);
  for (const std::string& f : written) EXPECT_EQ(seen.count(f), 1u) << f << " was not reported; " << note;
  for (const std::string& f : written) fs::remove(dir.path() / f);
  collect(w, 300);
}

// Folders moved out and back, swapped for folders made elsewhere, thrown away and made afresh,
// renamed and exchanged, all in one batch before the watcher reads anything.
TEST(Watcher, GeneratedFolderSwapsKeepEveryFolderWatched) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    TempDir dir, outside;
    for (const char* d : {"gen/a/b", "gen/c", "src/x/y", "lib", "docs/d/e/f"}) fs::create_directories(dir.path() / d);
    auto w = Watcher::create();
    ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
    std::mt19937 rng(seed);
    int made = 0;
    auto fresh = [&](const fs::path& where) {
      fs::create_directories(where / ("n" + std::to_string(made++)) / "inner");
    };
    for (int round = 0; round < 3; ++round) {
      std::string log;
      for (int step = 0; step < 8; ++step) {
        std::vector<std::string> all = folders_on_disk(dir.path());
        all.erase(all.begin());  // never the root
        if (all.empty()) fresh(dir.path());
        all = folders_on_disk(dir.path());
        all.erase(all.begin());
        fs::path target = dir.path() / all[rng() % all.size()].substr(2);
        fs::path away = outside.path() / ("t" + std::to_string(made++));
        switch (rng() % 6) {
          case 0:  // out and straight back
            log += "back " + target.string() + "; ";
            fs::rename(target, away);
            fs::rename(away, target);
            break;
          case 1:  // replaced by a folder made elsewhere
            log += "swap " + target.string() + "; ";
            fresh(outside.path() / "staging");
            fs::rename(target, away);
            fs::rename(outside.path() / "staging" / ("n" + std::to_string(made - 1)), target);
            break;
          case 2:  // thrown away and made afresh under the same name
            log += "remake " + target.string() + "; ";
            fs::rename(target, away);
            fs::create_directories(target / "sub");
            break;
          case 3: {  // moved to a trash folder inside the workspace, then made afresh
            log += "trash " + target.string() + "; ";
            fs::create_directories(dir.path() / "trash");
            fs::path trashed = dir.path() / "trash" / ("t" + std::to_string(made++));
            if (target.string().rfind((dir.path() / "trash").string(), 0) == 0) break;
            fs::rename(target, trashed);
            fs::create_directories(target);
            break;
          }
          case 4: {  // two folders exchanged
            fs::path other = dir.path() / all[rng() % all.size()].substr(2);
            std::string a = target.string(), b = other.string();
            if (a == b || a.rfind(b + "/", 0) == 0 || b.rfind(a + "/", 0) == 0) break;
            log += "exchange " + a + " " + b + "; ";
            ASSERT_EQ(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
            break;
          }
          default:  // a new folder somewhere
            log += "new in " + target.string() + "; ";
            fresh(target);
            break;
        }
      }
      expect_every_folder_watched(**w, dir, "seed " + std::to_string(seed) + ": " + log);
    }
  }
}

// Thousands of rename pairs back and forth: the folder ends where it began, still watched.
TEST(Watcher, RenameStormLeavesTheFolderWatched) {
  TempDir dir;
  fs::create_directories(dir.path() / "a/b/c");
  auto w = Watcher::create();
  ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
  for (int i = 0; i < 3000; ++i) {
    fs::rename(dir.path() / "a/b", dir.path() / "a/x");
    fs::rename(dir.path() / "a/x", dir.path() / "a/b");
  }
  expect_every_folder_watched(**w, dir, "storm");
}

// A folder swapped for a link to a place outside is never watched through it.
TEST(Watcher, FolderSwappedForALinkIsNotFollowed) {
  TempDir dir, outside;
  fs::create_directories(outside.path() / "secret/deep");
  auto w = Watcher::create();
  ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
  fs::create_directories(dir.path() / "gen");
  fs::create_symlink(outside.path() / "secret", dir.path() / "link");
  // The folder is replaced before the watcher reads its creation.
  fs::remove(dir.path() / "gen");
  fs::rename(dir.path() / "link", dir.path() / "gen");
  collect(**w, 300);
  EXPECT_EQ((*w)->watched_paths(), std::vector<std::string>({"0:"}));
  outside.write("secret/deep/file", "x");
  EXPECT_TRUE(collect(**w, 200).empty());
}

}  // namespace

namespace {

// Folders made and then moved at once while the watcher is reading: the watcher meets every
// name in the middle of a move (listed under one name, opened under another, its events queued
// under a name that is gone). Whatever it met, every folder that exists ends up watched.
TEST(Watcher, FoldersMovedWhileTheyAreListedAreAllWatched) {
  struct Pattern {
    const char* name;
    void (*run)(const fs::path& ws, int round);
  };
  const Pattern patterns[] = {
      {"made then moved into another folder",
       [](const fs::path& ws, int i) {
         std::string n = std::to_string(i);
         for (int j = 0; j < 40; ++j) fs::create_directories(ws / "q" / ("n" + n) / ("s" + std::to_string(j)) / "z");
         fs::rename(ws / "q" / ("n" + n), ws / "p" / ("m" + n));
       }},
      {"made then renamed in place",
       [](const fs::path& ws, int i) {
         std::string n = std::to_string(i);
         for (int j = 0; j < 40; ++j) fs::create_directories(ws / "q" / ("n" + n) / ("s" + std::to_string(j)) / "z");
         fs::rename(ws / "q" / ("n" + n), ws / "q" / ("m" + n));
       }},
      {"made then swapped in by three moves",
       [](const fs::path& ws, int i) {
         fs::create_directories(ws / "q/n/fresh" / ("z" + std::to_string(i)));
         fs::rename(ws / "p/d", ws / "p/d.tmp");
         fs::rename(ws / "q/n", ws / "p/d");
         fs::rename(ws / "p/d.tmp", ws / "q/n");
       }},
  };
  for (const Pattern& pattern : patterns) {
    TempDir dir;
    fs::create_directories(dir.path() / "p/d");
    fs::create_directories(dir.path() / "q/n");
    auto w = Watcher::create();
    ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
    for (int round = 0; round < 6; ++round) {
      std::atomic<bool> done{false};
      // The owner's thread for the duration of the moves; the test thread owns it again after.
      std::thread reader([&] {
        std::vector<fswatch::Change> changes;
        while (!done.load()) {
          changes.clear();
          (*w)->wait(1, changes);
        }
      });
      pattern.run(dir.path(), round);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done.store(true);
      reader.join();
      expect_every_folder_watched(**w, dir, std::string(pattern.name) + ", round " + std::to_string(round));
      if (HasFailure()) return;
    }
  }
}

}  // namespace

namespace {

// A chain of folders whose path from the root is longer than a path may be: watched by
// descriptor like any other, its changes reported under their long paths.
TEST(Watcher, FoldersDeeperThanAPathAreWatched) {
  TempDir dir;
  constexpr int kDepth = 3000;
  std::string deepest;
  {
    int fd = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
      deepest += i ? "/d" : "d";
    }
    close(fd);
  }
  auto w = Watcher::create();
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->add_tree(dir.str(), nullptr));
  EXPECT_EQ((*w)->watched_folders(), static_cast<std::size_t>(kDepth + 1));
  // Written and made at the far end by descriptor, as no path reaches it.
  auto at_end = [&](const std::function<void(int)>& act) {
    int fd = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kDepth; ++i) {
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    act(fd);
    close(fd);
  };
  at_end([](int fd) {
    close(openat(fd, "leaf.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    mkdirat(fd, "later", 0755);
  });
  auto first = collect(**w, 600);
  EXPECT_EQ(first.count(deepest + "/leaf.txt"), 1u);
  EXPECT_EQ(first.count(deepest + "/later"), 1u);
  at_end([](int fd) {
    int sub = openat(fd, "later", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(openat(sub, "in-later.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    close(sub);
  });
  EXPECT_EQ(collect(**w, 600).count(deepest + "/later/in-later.txt"), 1u);
  // No path reaches the chain's end, so the fixture's clean-up cannot remove it: the chain is
  // taken down from the top, one level at a time.
  at_end([](int fd) {
    unlinkat(fd, "leaf.txt", 0);
    int sub = openat(fd, "later", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    unlinkat(sub, "in-later.txt", 0);
    close(sub);
    unlinkat(fd, "later", AT_REMOVEDIR);
  });
  testing_support::remove_folder_chain(dir.str());
}

}  // namespace
