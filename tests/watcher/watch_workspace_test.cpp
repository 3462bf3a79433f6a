// The per-window workspace watch through the real command table: quiet period, filters,
// new folders, the .git watch, replacing and stopping.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/event_recorder.h"
#include "support/fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

void touch(const fs::path& p, const std::string& content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

std::vector<RecordedEvent> named(const std::vector<RecordedEvent>& all, const std::string& name) {
  std::vector<RecordedEvent> out;
  for (const auto& e : all)
    if (e.name == name) out.push_back(e);
  return out;
}

bool has(const std::vector<RecordedEvent>& all, const std::string& name) { return !named(all, name).empty(); }

// The paths of workspace lists and of git reports (which name the index beside them).
std::set<std::string> union_of(const std::vector<RecordedEvent>& events) {
  std::set<std::string> paths;
  for (const auto& e : events)
    for (const auto& p : e.payload.is_object() ? e.payload["paths"] : e.payload) paths.insert(p.get<std::string>());
  return paths;
}

using Paths = std::set<std::string>;

class WatchTest : public ::testing::Test {
 protected:
  CommandHost host;
  TempDir dir;
  void watch(const std::string& window = "main") {
    CmdReply r = host.call("watch_workspace", {{"root", dir.str()}}, window);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null());
  }
  // Lets a quiet period pass after the last change, so every list due has been sent.
  void settle() { std::this_thread::sleep_for(900ms); }
  // A time after which the watch's quiet period (300 ms) may have run out, given timer slack.
  static constexpr auto kNearQuietPeriod = 250ms;
  // Whether changes made from `since` on may already have been sent: on a loaded machine this
  // thread can be held up for longer than the quiet period before the watch is replaced or stopped.
  static bool quiet_period_may_have_passed(std::chrono::steady_clock::time_point since) {
    return std::chrono::steady_clock::now() - since >= kNearQuietPeriod;
  }
};

TEST_F(WatchTest, BurstOfSavesGivesOneListAfterTheQuietPeriod) {
  watch();
  // A burst is saves closer together than the quiet period. On a loaded machine this thread may
  // be held up between two saves for longer than that; such a try is not a burst and is repeated.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::size_t before = named(host.recorder().events(), "fs://changed").size();
    std::chrono::steady_clock::time_point previous_start, last;  // last: the last save is written
    std::chrono::steady_clock::duration widest{};
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      touch(dir.path() / "notes.txt", "v" + std::to_string(attempt) + std::to_string(i));
      last = std::chrono::steady_clock::now();
      if (i > 0) widest = std::max(widest, last - previous_start);
      previous_start = start;
      std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(host.recorder().wait_until(
        [before](auto& ev) { return named(ev, "fs://changed").size() > before; }));
    settle();
    if (widest >= kNearQuietPeriod) continue;  // not a burst
    auto fs_events = named(host.recorder().events(), "fs://changed");
    ASSERT_EQ(fs_events.size(), before + 1);
    EXPECT_EQ(fs_events.back().payload, json({"notes.txt"}));
    EXPECT_EQ(fs_events.back().window, "main");
    // The list waits for the quiet period to pass after the last save.
    EXPECT_GE(fs_events.back().at - last, 290ms);
    EXPECT_FALSE(has(host.recorder().events(), "git://changed"));
    return;
  }
  FAIL() << "no try saved three times within the quiet period";
}

// A log written every 40 ms never leaves a quiet period: an edit made meanwhile still goes out
// while the log goes on, and every one of a stream of new names is in some list, also those
// made just as a list was due.
TEST_F(WatchTest, ChangesThatNeverPauseHoldNothingBackForLong) {
  watch();
  std::atomic<bool> writing{true};
  std::vector<std::string> made;
  std::thread writer([&] {
    auto end = std::chrono::steady_clock::now() + 4s;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      std::ofstream(dir.path() / "dev.log", std::ios::app) << "tick\n";
      made.push_back("n" + std::to_string(i));
      touch(dir.path() / made.back());
      std::this_thread::sleep_for(40ms);
    }
    writing = false;
  });
  std::this_thread::sleep_for(500ms);
  touch(dir.path() / "app.ts", "edited elsewhere");
  bool during = host.recorder().wait_until(
      [&](auto& ev) { return !writing || union_of(named(ev, "fs://changed")).count("app.ts") == 1; });
  bool reported_while_writing = writing && union_of(named(host.recorder().events(), "fs://changed")).count("app.ts");
  writer.join();
  EXPECT_TRUE(during && reported_while_writing) << "the edit waited for the log to stop";
  settle();
  Paths all = union_of(named(host.recorder().events(), "fs://changed"));
  for (const std::string& name : made) EXPECT_EQ(all.count(name), 1u) << name << " was never reported";
  EXPECT_EQ(all.count("dev.log"), 1u);
  EXPECT_GE(named(host.recorder().events(), "fs://changed").size(), 3u);
}

// A save goes through a temporary file beside the saved one; the list names the saved file
// alone, so the page does not take the save for a change of the tree.
TEST_F(WatchTest, ASaveIsReportedUnderTheSavedName) {
  touch(dir.path() / "notes.txt", "old");
  watch();
  ASSERT_TRUE(host.call("write_file", {{"root", dir.str()}, {"path", "notes.txt"}, {"content", "new"}}).ok);
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  EXPECT_EQ(union_of(named(host.recorder().events(), "fs://changed")), Paths({"notes.txt"}));
}

TEST_F(WatchTest, ExcludedSegmentsAreNeverReported) {
  for (const char* d : {"node_modules/pkg", "web/dist", "target/debug", ".pi", ".swarm/x", "a/b/node_modules",
                        "distribution", ".github", "targets"})
    fs::create_directories(dir.path() / d);
  watch();
  for (const char* f : {"node_modules/pkg/index.js", "web/dist/app.js", "target/debug/out", ".pi/state",
                        ".swarm/x/y", "a/b/node_modules/z", "distribution/keep.txt", ".github/ci.yml",
                        "targets/keep", "web/page.html"})
    touch(dir.path() / f);
  fs::create_directories(dir.path() / "late/node_modules/deep");
  touch(dir.path() / "late/node_modules/deep/file");
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  EXPECT_EQ(union_of(named(host.recorder().events(), "fs://changed")),
            Paths({".github/ci.yml", "distribution/keep.txt", "late", "targets/keep", "web/page.html"}));
}

TEST_F(WatchTest, FilesMadeInANewFolderAreReported) {
  watch();
  sh("mkdir -p a/b && touch a/b/f", dir.str());
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  EXPECT_EQ(union_of(named(host.recorder().events(), "fs://changed")), Paths({"a", "a/b", "a/b/f"}));
  // The new folders are watched from now on.
  touch(dir.path() / "a/b/g");
  ASSERT_TRUE(host.recorder().wait_until(
      [](auto& ev) { return union_of(named(ev, "fs://changed")).count("a/b/g") == 1; }));
}

TEST_F(WatchTest, BackslashStaysPartOfTheName) {
  watch();
  touch(dir.path() / "a\\b.txt");
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  EXPECT_EQ(union_of(named(host.recorder().events(), "fs://changed")), Paths({"a\\b.txt"}));
}

TEST_F(WatchTest, RenamedFolderReportsUnderItsNewName) {
  fs::create_directories(dir.path() / "old/inner");
  watch();
  fs::rename(dir.path() / "old", dir.path() / "new");
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  touch(dir.path() / "new/inner/file");
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return named(ev, "fs://changed").size() >= 2; }));
  auto fs_events = named(host.recorder().events(), "fs://changed");
  EXPECT_EQ(fs_events[0].payload, json({"new", "old"}));
  EXPECT_EQ(fs_events[1].payload, json({"new/inner/file"}));
}

TEST_F(WatchTest, CommitGivesGitListAndNoWorkspaceListForGitFiles) {
  std::vector<std::string> env = {"HOME=" + dir.str(), "GIT_CONFIG_NOSYSTEM=1"};
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=T", "-c", "user.email=t@example.com"});
    ProcessResult r = run_process(args, dir.str(), env);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  git({"init", "-q", "-b", "main"});
  touch(dir.path() / "file.txt", "one\n");
  git({"add", "file.txt"});
  watch();
  git({"commit", "-q", "-m", "first"});
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "git://changed"); }));
  settle();
  auto events = host.recorder().events();
  Paths git_paths = union_of(named(events, "git://changed"));
  EXPECT_EQ(git_paths.count("index"), 1u);
  EXPECT_EQ(git_paths.count("refs/heads/main"), 1u);
  EXPECT_FALSE(has(events, "fs://changed"));
  // Workspace list first, then the git list, when both are due.
  touch(dir.path() / "file.txt", "two\n");
  git({"add", "file.txt"});
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  events = host.recorder().events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2].name, "fs://changed");
  EXPECT_EQ(events[events.size() - 2].payload, json({"file.txt"}));
  EXPECT_EQ(events.back().name, "git://changed");
}

// A stage through the command and a `git add` by the git program right after it, within one
// quiet period: the one report names the index the git program left, not the one the stage's
// status read, so the page does not take it for the echo of its own write. Alone, the stage's
// report names the index its status read.
TEST_F(WatchTest, GitReportNamesTheIndexOnDiskNotTheOneTheStageLeft) {
  std::vector<std::string> env = {"HOME=" + dir.str(), "GIT_CONFIG_NOSYSTEM=1"};
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=T", "-c", "user.email=t@example.com"});
    ProcessResult r = run_process(args, dir.str(), env);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  git({"init", "-q", "-b", "main"});
  touch(dir.path() / "a.txt", "a\n");
  touch(dir.path() / "b.txt", "b\n");
  git({"add", "."});
  git({"commit", "-q", "-m", "first"});
  watch();
  auto status_index = [&] {
    CmdReply status = host.call("git_status", {{"root", dir.str()}});
    return status.value.value("indexStamp", std::string());
  };
  auto last_report = [&](std::size_t before) {
    EXPECT_TRUE(host.recorder().wait_until(
        [before](auto& ev) { return named(ev, "git://changed").size() > before; }));
    settle();
    return named(host.recorder().events(), "git://changed").back().payload;
  };
  for (bool their_add : {false, true}) {
    std::size_t before = named(host.recorder().events(), "git://changed").size();
    touch(dir.path() / "a.txt", their_add ? "a3\n" : "a2\n");
    touch(dir.path() / "b.txt", their_add ? "b3\n" : "b2\n");
    ASSERT_TRUE(host.call("git_stage", {{"root", dir.str()}, {"path", "a.txt"}}).ok);
    std::string seen = status_index();  // the page's refresh after its stage
    ASSERT_FALSE(seen.empty());
    if (their_add) git({"add", "b.txt"});
    json report = last_report(before);
    ASSERT_TRUE(report.is_object()) << report;
    EXPECT_EQ(report["index"] == seen, !their_add) << report;
    EXPECT_EQ(report["index"], status_index()) << report;
  }
}

// A repository made after the watch started, or thrown away and made afresh, is watched from
// then on: a commit reaches the git views.
TEST_F(WatchTest, GitFolderMadeOrRemadeLaterIsWatched) {
  std::vector<std::string> env = {"HOME=" + dir.str(), "GIT_CONFIG_NOSYSTEM=1"};
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=T", "-c", "user.email=t@example.com"});
    ProcessResult r = run_process(args, dir.str(), env);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  for (bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "rm -rf .git; git init" : "git init after the start");
    fs::remove_all(dir.path() / ".git");
    if (at_start) git({"init", "-q", "-b", "main"});
    watch();
    if (at_start) fs::remove_all(dir.path() / ".git");
    git({"init", "-q", "-b", "main"});
    touch(dir.path() / "file.txt", at_start ? "two\n" : "one\n");
    git({"add", "file.txt"});
    settle();
    std::size_t before = host.recorder().events().size();
    git({"commit", "-q", "-m", "first"});
    ASSERT_TRUE(host.recorder().wait_until([before](auto& ev) {
      std::vector<RecordedEvent> later(ev.begin() + before, ev.end());
      return union_of(named(later, "git://changed")).count("refs/heads/main") == 1;
    })) << "the commit was not reported";
  }
}

// A ".git" that is a link to a folder outside: that folder alone is watched, nothing below it.
TEST_F(WatchTest, GitLinkIsWatchedOneFolderDeep) {
  TempDir outside;
  fs::create_directories(outside.path() / "refs/heads/deep");
  touch(outside.path() / "HEAD", "ref: refs/heads/main\n");
  fs::create_directory_symlink(outside.path(), dir.path() / ".git");
  watch();
  touch(outside.path() / "refs/heads/deep/x");
  touch(outside.path() / "HEAD", "ref: refs/heads/other\n");
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "git://changed"); }));
  settle();
  EXPECT_EQ(union_of(named(host.recorder().events(), "git://changed")), Paths({"HEAD"}));
  EXPECT_FALSE(has(host.recorder().events(), "fs://changed"));
}

TEST_F(WatchTest, ReplacedWatchDropsWhatItHeld) {
  TempDir other;
  watch();
  auto touched = std::chrono::steady_clock::now();
  touch(dir.path() / "pending.txt");
  std::this_thread::sleep_for(50ms);  // seen, but the quiet period has not passed
  ASSERT_TRUE(host.call("watch_workspace", {{"root", other.str()}}).ok);
  bool held_up = quiet_period_may_have_passed(touched);
  touch(other.path() / "fresh.txt");
  touch(dir.path() / "ignored.txt");
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  auto fs_events = named(host.recorder().events(), "fs://changed");
  if (held_up) std::erase_if(fs_events, [](const RecordedEvent& e) { return e.payload == json({"pending.txt"}); });
  ASSERT_EQ(fs_events.size(), 1u);
  EXPECT_EQ(fs_events[0].payload, json({"fresh.txt"}));
}

TEST_F(WatchTest, StopDropsPendingAndEachWindowHasItsOwnWatch) {
  TempDir second;
  watch("main");
  ASSERT_TRUE(host.call("watch_workspace", {{"root", second.str()}}, "window-2").ok);
  auto touched = std::chrono::steady_clock::now();
  touch(dir.path() / "a.txt");
  touch(second.path() / "b.txt");
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(host.call("stop_watch", json::object(), "main").ok);
  bool held_up = quiet_period_may_have_passed(touched);
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  touch(dir.path() / "after-stop.txt");
  settle();
  auto fs_events = named(host.recorder().events(), "fs://changed");
  if (held_up) std::erase_if(fs_events, [](const RecordedEvent& e) { return e.payload == json({"a.txt"}); });
  ASSERT_EQ(fs_events.size(), 1u);
  EXPECT_EQ(fs_events[0].window, "window-2");
  EXPECT_EQ(fs_events[0].payload, json({"b.txt"}));
}

TEST_F(WatchTest, WorkspaceWithoutGitFolderAndAGitFile) {
  touch(dir.path() / ".git", "gitdir: /elsewhere\n");  // a worktree's .git file gives no second watch
  watch();
  touch(dir.path() / "x");
  ASSERT_TRUE(host.recorder().wait_until([](auto& ev) { return has(ev, "fs://changed"); }));
  settle();
  EXPECT_EQ(union_of(host.recorder().events()), Paths({"x"}));
}

TEST(WatchCommands, Errors) {
  CommandHost host;
  TempDir dir;
  dir.write("file.txt", "x");
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"root", dir.str() + "/file.txt"}}, "workspace root is not a directory: " + dir.str() + "/file.txt"},
      {{{"root", dir.str() + "/missing"}}, "workspace root is not a directory: " + dir.str() + "/missing"},
      {{{"root", nullptr}},
       "invalid args `root` for command `watch_workspace`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    CmdReply r = host.call("watch_workspace", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
  }
  CmdReply stop = host.call("stop_watch", json::object(), "never-watched");
  EXPECT_TRUE(stop.ok);
  EXPECT_TRUE(stop.value.is_null());
}

// The headless runner: a burst of changes made while it watches gives one list.
TEST(WatchRunner, StreamReportsOneList) {
  TempDir dir;
  // The changes come from one process within microseconds, so a loaded machine cannot stretch
  // them across the quiet period and split them into two reports.
  TempDir scripts;
  scripts.write("change.pl",
                "my $d = shift; select(undef, undef, undef, 0.6);\n"
                "for my $i (1 .. 3) { open(my $f, '>', \"$d/f.txt\") or die; print $f \"$i\\n\"; close $f; }\n"
                "mkdir \"$d/a\" or die; mkdir \"$d/a/b\" or die; open(my $g, '>', \"$d/a/b/f\") or die;\n");
  ProcessResult bg = run_process({"/bin/sh", "-c", "setsid perl \"$0\" \"$1\" </dev/null >/dev/null 2>&1 &",
                                  (scripts.path() / "change.pl").string(), dir.str()});
  ASSERT_EQ(bg.status, 0);
  auto lines = norvi_cmd_stream({{{"cmd", "watch_workspace"}, {"args", {{"root", dir.str()}}}}, {{"sleep", 1500}}});
  std::vector<json> events;
  for (const auto& l : lines)
    if (l.contains("event")) events.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << json(lines).dump();
  EXPECT_EQ(lines[0], json({{"reply", nullptr}}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "fs://changed");
  EXPECT_EQ(events[0]["window"], "main");
  EXPECT_EQ(events[0]["payload"], json({"a", "a/b", "a/b/f", "f.txt"}));
}

}  // namespace
