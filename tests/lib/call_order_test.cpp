// Calls run off the caller's thread, in their window's order where one may depend on another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/call_order.h"
#include "lib/commands.h"
#include "lib/startup.h"
#include "ptycmd/pty_manager.h"
#include "support/event_recorder.h"
#include "support/fixture.h"
#include "support/git_fixture.h"
#include "watcher/watch_manager.h"

namespace {

using namespace std::chrono_literals;
using norvi::call_kind;
using norvi::CallQueue;
using norvi::must_follow;

// A latch the test opens by hand.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, bound, [&] { return open; });
  }
};

// Queues live as long as the process, as the application's does: their threads outlast a test.
CallQueue& lasting_queue() { return *new CallQueue(); }

TEST(CallOrder, WhichCallsWaitForWhich) {
  struct Case {
    const char* earlier;
    const char* later;
    bool waits;
  };
  const Case cases[] = {
      {"write_file", "git_status", true},       // a save, then the review's status
      {"git_stage", "git_status", true},        // a stage, then the refresh
      {"git_stage", "git_diff_file", true},
      {"git_status", "git_stage", true},        // a read sent first sees the index as it was
      {"write_file", "read_file", true},
      {"read_file", "write_file", true},
      {"git_discard_file", "read_file", true},  // a discard rewrites the file
      {"pty_write", "pty_write", true},         // keystrokes in order
      {"pty_spawn", "pty_write", true},
      {"stop_watch", "watch_workspace", true},
      {"no_such_command", "read_file", true},   // unknown: ordered with everything
      {"read_file", "no_such_command", true},
      {"read_file", "read_file", false},
      {"git_status", "git_diff_file", false},
      {"git_stage", "read_file", false},        // a file opens while a stage runs
      {"read_file", "git_stage", false},
      {"git_log", "read_file_tree", false},
      {"pty_write", "git_status", false},
      {"git_fetch", "git_status", false},       // a fetch holds nothing back
      {"git_status", "git_fetch", false},
      {"git_pull", "read_file", false},
      {"git_push", "git_commit", false},
      {"chat_send", "write_file", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(must_follow(call_kind(c.earlier), call_kind(c.later)), c.waits) << c.earlier << " then " << c.later;
  // A pull takes the repository's lock itself, for its fast-forward only.
  EXPECT_FALSE(call_kind("git_pull").index_writer);
  EXPECT_TRUE(call_kind("git_stage_lines").index_writer);
  EXPECT_FALSE(call_kind("git_fetch").index_writer);
}

TEST(CallOrder, ADependentCallWaitsAndAnIndependentOneDoesNot) {
  CallQueue& queue = lasting_queue();
  auto& [stage_may_end, file_read] = *new std::pair<Gate, Gate>();
  auto& stage_ended = *new std::atomic<bool>(false);
  auto& status_saw_stage_end = *new std::promise<bool>();
  queue.submit("main", call_kind("git_stage"), [&] {
    stage_may_end.wait();
    stage_ended = true;
  });
  queue.submit("main", call_kind("git_status"), [&] { status_saw_stage_end.set_value(stage_ended.load()); });
  queue.submit("main", call_kind("read_file"), [&] { file_read.release(); });
  // The read ends while the stage is still running; the status waits for the stage.
  EXPECT_TRUE(file_read.wait());
  stage_may_end.release();
  auto saw = status_saw_stage_end.get_future();
  ASSERT_EQ(saw.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(saw.get());
}

TEST(CallOrder, AStalledRemoteHoldsNothingBackAndOtherWindowsAreApart) {
  CallQueue& queue = lasting_queue();
  auto& [remote_may_end, done] = *new std::pair<Gate, Gate>();
  auto& count = *new std::atomic<int>(0);
  queue.submit("main", call_kind("git_fetch"), [&] { remote_may_end.wait(); });
  queue.submit("main", call_kind("git_pull"), [&] { remote_may_end.wait(); });
  auto& other_writer_may_end = *new Gate();
  queue.submit("window-2", call_kind("write_file"), [&] { other_writer_may_end.wait(); });
  for (const char* name : {"read_file", "git_status", "git_stage", "git_diff_file", "read_file_tree", "write_file"})
    queue.submit("main", call_kind(name), [&] {
      if (++count == 6) done.release();
    });
  EXPECT_TRUE(done.wait());
  remote_may_end.release();
  other_writer_may_end.release();
}

// Many calls of several windows at once: every pair that must keep its order did, and calls
// that may overlap did overlap at least once.
TEST(CallOrder, OrderHoldsUnderLoad) {
  const char* names[] = {"read_file", "write_file", "git_status", "git_stage", "git_diff_file", "pty_write",
                         "git_fetch", "read_file_tree", "git_discard_file", "list_dir"};
  struct Span {
    std::string window;
    norvi::CallKind kind;
    std::atomic<long> start{-1}, end{-1};
  };
  const int kCalls = 600;
  std::vector<Span> spans(kCalls);
  std::atomic<long> clock{0};
  std::atomic<int> finished{0}, running{0}, most_running{0};
  Gate all_done;
  std::mt19937 random(7);
  CallQueue& queue = lasting_queue();
  for (int i = 0; i < kCalls; ++i) {
    Span& s = spans[i];
    s.window = i % 3 == 0 ? "window-2" : "main";
    s.kind = call_kind(names[random() % std::size(names)]);
    queue.submit(s.window, s.kind, [&s, &clock, &finished, &running, &most_running, &all_done, kCalls] {
      s.start = clock++;
      int now = ++running;
      for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --running;
      s.end = clock++;
      if (++finished == kCalls) all_done.release();
    });
  }
  ASSERT_TRUE(all_done.wait(60s));
  for (int j = 0; j < kCalls; ++j)
    for (int i = 0; i < j; ++i)
      if (spans[i].window == spans[j].window && must_follow(spans[i].kind, spans[j].kind))
        ASSERT_LT(spans[i].end, spans[j].start) << "call " << j << " started before call " << i << " ended";
  EXPECT_GT(most_running.load(), 1);
}

TEST(CallOrder, IndexWritersOfOneRepositoryNeverOverlap) {
  norvi::init_process();  // the lock asks the git library who a repository is
  std::atomic<int> inside_same{0}, most_same{0};
  std::atomic<int> inside_other{0};
  std::atomic<bool> overlapped_other{false};
  std::vector<std::thread> threads;
  // Two spellings of one root, and another repository beside it.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        if (t < 6) {
          norvi::IndexWriterLock hold(t % 2 ? "/work/repo/" : "/work/./repo");
          int now = ++inside_same;
          for (int seen = most_same; now > seen && !most_same.compare_exchange_weak(seen, now);) {
          }
          if (inside_other > 0) overlapped_other = true;
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          --inside_same;
        } else {
          norvi::IndexWriterLock hold("/work/other");
          ++inside_other;
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          --inside_other;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most_same.load(), 1);
  EXPECT_TRUE(overlapped_other.load());
}

// The page's own path through the command table: saves and reads of one file sent back to back
// without waiting; each read sees the save sent just before it.
TEST(CallOrder, ReadsSeeTheSaveSentBeforeThem) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path());
  webview::StateRegistry state;
  norvi::register_shared_state(state);
  CallQueue& queue = lasting_queue();
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> reads;
    int pending = 0;
    std::condition_variable cv;
  } seen;
  struct Recorder : webview::Responder {
    Recorder(Seen& s, int n) : seen(s), n(n) {}
    void resolve(std::string value) override { finish(nlohmann::json::parse(value).get<std::string>()); }
    void resolve_text(std::string text) override { finish(std::move(text)); }
    void reject(std::string error) override { finish("error: " + error); }
    void finish(std::string v) {
      std::lock_guard lock(seen.mutex);
      if (n >= 0) seen.reads.emplace_back(n, std::move(v));
      --seen.pending;
      seen.cv.notify_all();
    }
    Seen& seen;
    int n;
  };
  auto call = [&](const std::string& name, nlohmann::json args, int n) {
    {
      std::lock_guard lock(seen.mutex);
      ++seen.pending;
    }
    webview::CallContext ctx;
    ctx.window_label = "main";
    ctx.state = &state;
    auto decode = [name, text = args.dump()] { return jsonargs::Args::parse(name, text); };
    ASSERT_TRUE(norvi::queue_call(queue, name, decode, ctx, std::make_shared<Recorder>(seen, n)));
  };
  for (int i = 0; i < 40; ++i) {
    call("write_file", {{"root", dir.str()}, {"path", "a.txt"}, {"content", "v" + std::to_string(i)}}, -1);
    call("read_file", {{"root", dir.str()}, {"path", "a.txt"}}, i);
    call("read_file", {{"root", dir.str()}, {"path", "a.txt"}}, i);
  }
  std::unique_lock lock(seen.mutex);
  ASSERT_TRUE(seen.cv.wait_for(lock, 30s, [&] { return seen.pending == 0; }));
  ASSERT_EQ(seen.reads.size(), 80u);
  for (auto& [n, text] : seen.reads) EXPECT_EQ(text, "v" + std::to_string(n));
}

// Calls sent through the command table as a window sends them, answered into one place.
struct Calls {
  struct Reply {
    std::string name;
    bool ok;
    std::string value;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Reply> replies;
  int pending = 0;
  webview::StateRegistry state;
  std::shared_ptr<testing_support::EventRecorder> events = std::make_shared<testing_support::EventRecorder>();
  CallQueue& queue = lasting_queue();

  Calls() { norvi::register_shared_state(state); }

  struct Recorder : webview::Responder {
    Recorder(Calls& c, std::string n) : calls(c), name(std::move(n)) {}
    void resolve(std::string value) override { finish(true, std::move(value)); }
    void reject(std::string error) override { finish(false, std::move(error)); }
    void finish(bool ok, std::string v) {
      std::lock_guard lock(calls.mutex);
      calls.replies.push_back({name, ok, std::move(v)});
      --calls.pending;
      calls.cv.notify_all();
    }
    Calls& calls;
    std::string name;
  };

  void send(const std::string& window, std::shared_ptr<const webview::WindowLife> life, const std::string& name,
            const nlohmann::json& args) {
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    webview::CallContext ctx;
    ctx.window_label = window;
    ctx.window_life = std::move(life);
    ctx.state = &state;
    ctx.emitter = events;
    auto decode = [name, text = args.dump()] { return jsonargs::Args::parse(name, text); };
    ASSERT_TRUE(norvi::queue_call(queue, name, decode, ctx, std::make_shared<Recorder>(*this, name)));
  }
  bool wait_all(std::chrono::seconds bound = 60s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, bound, [&] { return pending == 0; });
  }
  // Waits until a reply of `name` has come; false at the bound.
  bool wait_reply(const std::string& name, std::chrono::seconds bound = 20s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, bound, [&] {
      for (auto& r : replies)
        if (r.name == name) return true;
      return false;
    });
  }
  Reply reply(const std::string& name) {
    std::lock_guard lock(mutex);
    for (auto& r : replies)
      if (r.name == name) return r;
    return {};
  }
};

webview::CallContext context_of(const std::string& window, std::shared_ptr<const webview::WindowLife> life) {
  webview::CallContext ctx;
  ctx.window_label = window;
  ctx.window_life = std::move(life);
  return ctx;
}

// The shells this process started and that still run: its children that are not zombies.
std::vector<pid_t> running_children() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

bool no_children_within(std::chrono::milliseconds bound) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (running_children().empty()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return running_children().empty();
}

// A window closed while its terminal and watch calls wait their turn behind a long call: when
// their turn comes they create nothing, and a later window of the same label keeps its own watch.
TEST(CallOrder, AWindowClosedWhileItsCallsWaitLeavesNoShellOrWatch) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "old");
  std::filesystem::create_directories(dir.path() / "new");
  auto& calls = *new Calls();
  auto& gate = *new Gate();
  auto old_life = std::make_shared<webview::WindowLife>();
  // A call that touches everything holds the window's later calls back until the gate opens.
  calls.queue.submit(norvi::queue_key(context_of("window-2", old_life)), call_kind("no_such_command"),
                     [&gate] { gate.wait(30s); });
  calls.send("window-2", old_life, "pty_spawn", {{"cwd", (dir.path() / "old").string()}, {"cols", 80}, {"rows", 24}});
  calls.send("window-2", old_life, "watch_workspace", {{"root", (dir.path() / "old").string()}});
  calls.send("window-2", old_life, "stop_watch", nlohmann::json::object());
  // The window goes as the framework ends one: its life first, then its clean-up.
  old_life->end();
  norvi::end_window_state(calls.state, "window-2");
  // A new window takes the label and watches another folder before the old calls run.
  ASSERT_TRUE(norvi::watcher::watch_workspace(calls.state.get<norvi::watcher::WatchManager>(), calls.events, "window-2",
                                              (dir.path() / "new").string(), std::make_shared<webview::WindowLife>()));
  gate.release();
  ASSERT_TRUE(calls.wait_all());
  EXPECT_TRUE(no_children_within(3s)) << "a shell was started for the closed window";
  // The new window's watch is still there and still its own folder's.
  std::this_thread::sleep_for(100ms);
  std::ofstream(dir.path() / "old" / "o.txt") << "x";
  std::ofstream(dir.path() / "new" / "n.txt") << "x";
  ASSERT_TRUE(calls.events->wait_until([](const auto& events) {
    for (auto& e : events)
      if (e.name == "fs://changed" && e.payload == nlohmann::json::array({"n.txt"})) return true;
    return false;
  }));
  std::this_thread::sleep_for(500ms);
  for (auto& e : calls.events->events()) EXPECT_NE(e.payload, nlohmann::json::array({"o.txt"})) << e.name;
}

// The window closes at every moment of a terminal's start, over and over: whatever the moment,
// no shell of that window outlives the clean-up.
TEST(CallOrder, AWindowClosedWhileATerminalStartsLeavesNoShell) {
  testing_support::TempDir dir;
  auto& state = *new webview::StateRegistry();
  norvi::register_shared_state(state);
  auto& manager = state.get<norvi::ptycmd::PtyManager>();
  auto events = std::make_shared<testing_support::EventRecorder>();
  int refused = 0, ended = 0;
  for (int round = 0; round < 30; ++round) {
    auto life = std::make_shared<webview::WindowLife>();
    std::string label = "w" + std::to_string(round);
    std::promise<base::Result<std::string>> spawned;
    std::thread spawner([&] {
      spawned.set_value(norvi::ptycmd::pty_spawn(manager, events, label, dir.str(), 80, 24, life));
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
    life->end();
    norvi::end_window_state(state, label);
    spawner.join();
    auto result = spawned.get_future().get();
    if (result) {
      ++ended;
      // Started before the window went: the clean-up ended it, so the table no longer has it.
      EXPECT_FALSE(norvi::ptycmd::pty_write(manager, *result, "x"));
    } else {
      ++refused;
    }
  }
  // Every shell is gone once the hang-ups' grace has passed.
  EXPECT_TRUE(no_children_within(10s)) << refused << " refused, " << ended << " ended by the clean-up";
}

// One repository reached through its real path, a link to it, and a workspace whose ".git" file
// names its git folder: writers of its index from three windows never overlap, so no stage is
// lost; git itself lists every file staged.
TEST(CallOrder, IndexWritersOfOneRepositoryReachedThroughLinksNeverOverlap) {
  testing_support::GitRepo repo;
  repo.write("base.txt", "base\n");
  repo.commit_all("base");
  const int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    for (const char* who : {"a", "b", "c"}) repo.write(std::string(who) + std::to_string(i) + ".txt", "x\n");
  std::filesystem::path temp = repo.temp().path();
  std::string link = (temp / "link").string();
  std::filesystem::create_directory_symlink(repo.root(), link);
  // A second work tree of the same files whose ".git" file names the repository's git folder.
  std::string other = (temp / "other").string();
  std::filesystem::create_directory(other);
  testing_support::sh("printf 'gitdir: %s/.git\\n' '" + repo.root() + "' > '" + other + "/.git'");
  EXPECT_EQ(norvi::repository_key(repo.root()), norvi::repository_key(link));
  EXPECT_EQ(norvi::repository_key(repo.root()), norvi::repository_key(other));
  EXPECT_EQ(norvi::repository_key(repo.root() + "/"), norvi::repository_key(temp.string() + "/./repo"));

  auto& calls = *new Calls();
  for (int i = 0; i < kFiles; ++i) {
    calls.send("main", nullptr, "git_stage", {{"root", repo.root()}, {"path", "a" + std::to_string(i) + ".txt"}});
    calls.send("window-2", nullptr, "git_stage", {{"root", link}, {"path", "b" + std::to_string(i) + ".txt"}});
    calls.send("window-3", nullptr, "git_stage_paths",
               {{"root", link + "/"}, {"paths", {"c" + std::to_string(i) + ".txt"}}});
  }
  ASSERT_TRUE(calls.wait_all());
  for (auto& r : calls.replies) EXPECT_TRUE(r.ok) << r.name << ": " << r.value;
  std::string staged = repo.git({"ls-files", "--cached"});
  int listed = 0;
  for (std::size_t at = 0; (at = staged.find(".txt\n", at)) != std::string::npos; at += 5) ++listed;
  EXPECT_EQ(listed, 3 * kFiles + 1) << staged;
}

// A window queues a stage and a save behind a writer that holds its repository, then closes. Its
// calls never land, not even once the writer is done: the save another window made meanwhile
// stays, and nothing is staged. A window opened under the same label is answered at once.
TEST(CallOrder, AClosedWindowsQueuedSaveAndStageNeverLand) {
  norvi::init_process();
  testing_support::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("base");
  repo.write("a.txt", "changed\n");
  auto& calls = *new Calls();
  auto old_life = std::make_shared<webview::WindowLife>();
  auto writer = std::make_unique<norvi::IndexWriterLock>(repo.root());  // a pull's fast-forward, say
  calls.send("window-2", old_life, "git_stage", {{"root", repo.root()}, {"path", "a.txt"}});
  calls.send("window-2", old_life, "write_file", {{"root", repo.root()}, {"path", "b.txt"}, {"content", "OLD\n"}});
  old_life->end();
  norvi::end_window_state(calls.state, "window-2");
  calls.send("window-2", std::make_shared<webview::WindowLife>(), "read_file", {{"root", repo.root()}, {"path", "b.txt"}});
  ASSERT_TRUE(calls.wait_reply("read_file")) << "the new window waited behind the closed one's calls";
  EXPECT_EQ(nlohmann::json::parse(calls.reply("read_file").value), "b\n");
  calls.send("main", std::make_shared<webview::WindowLife>(), "write_file",
             {{"root", repo.root()}, {"path", "b.txt"}, {"content", "NEWER\n"}});
  ASSERT_TRUE(calls.wait_reply("write_file"));
  writer.reset();
  ASSERT_TRUE(calls.wait_all());
  std::ifstream b(repo.root() + "/b.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(b)), {}), "NEWER\n");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_FALSE(calls.reply("git_stage").ok);
}

// Stalled calls beside the others, more than there are threads for the others: a file still opens.
TEST(CallOrder, StalledRemoteCallsLeaveThreadsForTheRest) {
  auto& queue = *new CallQueue(4, 4);
  auto& remote_may_end = *new Gate();
  auto& read = *new Gate();
  for (int i = 0; i < 12; ++i) queue.submit("main", call_kind("git_fetch"), [&] { remote_may_end.wait(30s); });
  queue.submit("main", call_kind("read_file"), [&] { read.release(); });
  EXPECT_TRUE(read.wait());
  remote_may_end.release();
}

// A pull whose remote accepts the connection and never answers: a stage of the same repository,
// from this window and from another, ends while the pull still waits.
TEST(CallOrder, APullWaitingOnItsRemoteHoldsNoStageBack) {
  norvi::init_process();
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  testing_support::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  std::string base = repo.commit_all("base");
  repo.git({"remote", "add", "origin", "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/r.git"});
  repo.git({"update-ref", "refs/remotes/origin/main", base});
  repo.git({"branch", "--set-upstream-to=origin/main"});
  repo.write("a.txt", "changed a\n");
  repo.write("b.txt", "changed b\n");
  auto& calls = *new Calls();
  auto life = std::make_shared<webview::WindowLife>();
  calls.send("main", life, "git_pull", {{"root", repo.root()}});
  std::this_thread::sleep_for(300ms);  // the program is waiting on the remote by now
  calls.send("main", life, "git_stage", {{"root", repo.root()}, {"path", "a.txt"}});
  calls.send("window-2", std::make_shared<webview::WindowLife>(), "git_stage_paths",
             {{"root", repo.root()}, {"paths", {"b.txt"}}});
  ASSERT_TRUE(calls.wait_reply("git_stage"));
  ASSERT_TRUE(calls.wait_reply("git_stage_paths"));
  EXPECT_FALSE(calls.wait_reply("git_pull", 0s)) << "the remote answered, so the test proves nothing";
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n");
  // The remote goes away: the pull ends with the program's failure.
  ::close(listener);
  ASSERT_TRUE(calls.wait_all(150s));
}

}  // namespace
