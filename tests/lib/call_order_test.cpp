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
#include <thread>
#include <vector>

#include "lib/call_order.h"
#include "lib/commands.h"
#include "support/fixture.h"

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
  EXPECT_TRUE(call_kind("git_pull").index_writer);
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

}  // namespace
