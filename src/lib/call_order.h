// Which calls may run at the same time, and the threads they run on.
//
// No command runs on the UI thread: it hands each call to a CallQueue and goes back to drawing,
// taking input and passing events on. The page relies on order only where one call depends on
// another, so a call waits for every earlier unfinished call of its own window that writes what it
// reads or writes, or reads what it writes: a save and then a status, a stage and then the
// review's refresh, two keystrokes of one terminal are answered and done in the order sent. Calls
// that only read the same things run side by side (a file opens while the review's diffs load).
// Calls that wait on the network or a model (fetch, pull, push, the assistant) are ordered with
// nothing, so the window goes on while a remote stalls. Two writers of one repository's index
// never run at once, from any window: each holds that repository's IndexWriterLock while it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace norvi {

// What a command reads or writes, as bits.
enum Touches : unsigned {
  kFiles = 1u << 0,       // the workspace's files
  kRepository = 1u << 1,  // a repository's index, HEAD, references and merge state
  kWatch = 1u << 2,       // the window's workspace watch
  kTerminals = 1u << 3,   // the terminal sessions
  kEverything = 0xfu,
};

struct CallKind {
  unsigned reads = kEverything;
  unsigned writes = kEverything;
  // Ordered with no other call: it mostly waits on the network or a model.
  bool beside = false;
  // Writes the index of the repository named by its `root`.
  bool index_writer = false;
};

// The kind of the command `name`; a name missing from the table reads and writes everything,
// so a command added later is ordered with every other call of its window until it is listed.
CallKind call_kind(std::string_view name);

// Whether a call of kind `later` must wait until an earlier call of kind `earlier`, sent by the
// same window, has ended.
bool must_follow(const CallKind& earlier, const CallKind& later);

// Threads for calls: one more starts whenever every thread is busy, up to a bound, and each keeps
// waiting for work until the process ends.
class CallWorkers {
 public:
  explicit CallWorkers(unsigned most) : most_(most) {}
  void run(std::function<void()> job);

 private:
  void work();

  unsigned most_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  unsigned threads_ = 0, idle_ = 0;
};

class CallQueue {
 public:
  // Calls beside the others (they mostly wait on the network) have threads of their own, so that
  // however many of them stall, the window's other calls still find a thread.
  explicit CallQueue(unsigned most_threads = 64, unsigned most_beside = 64)
      : workers_(most_threads), beside_workers_(most_beside) {}
  // Runs `job` on a worker thread as soon as no earlier unfinished call of `window` must be
  // followed (at once for a call `beside` the others). Returns at once. `job` must not throw.
  void submit(const std::string& window, CallKind kind, std::function<void()> job);

 private:
  struct Entry {
    CallKind kind;
    std::function<void()> job;
    bool running = false;
  };
  using Entries = std::list<Entry>;
  // With mutex_ held: whether nothing before `at` in `entries` must be followed by it.
  static bool may_start(const Entries& entries, Entries::const_iterator at);
  void start(const std::string& window, Entries::iterator at);
  void finished(const std::string& window, Entries::iterator at);

  CallWorkers workers_, beside_workers_;
  std::mutex mutex_;
  std::map<std::string, Entries, std::less<>> windows_;  // each window's unfinished calls, in order sent
};

// The key by which IndexWriterLock tells repositories apart: their git folder's identity, or for a
// root that opens none, the root made lexically normal.
std::string repository_key(std::string_view root);

// Held by a writer of a repository's index for as long as it writes, so that another writer of
// the same repository (another window, a pull) waits instead of overwriting what it wrote.
// Repositories are told apart by their git folder's device and inode, so one repository reached
// through a link and through its real path is one.
//
// With a `purpose`, another of the repository's one-at-a-time jobs, apart from its index: the
// remote-tracking references, which two fetches (a pull's among them) would race to update.
//
// A writer of an index (no `purpose`) is never cut halfway by the end of the process: see
// end_index_writers.
class IndexWriterLock {
 public:
  explicit IndexWriterLock(std::string_view root, std::string_view purpose = {});
  ~IndexWriterLock();
  IndexWriterLock(const IndexWriterLock&) = delete;
  IndexWriterLock& operator=(const IndexWriterLock&) = delete;

 private:
  std::string key_;
  bool writes_ = false;
};

// For the end of the process: lets the writers of an index under way finish (in this process or
// the git program run under the lock), until `deadline`, and keeps any writer from starting from
// now on (it waits for ever, and the process ends under it before it has written anything).
// Returns whether every writer had finished.
bool end_index_writers(std::chrono::steady_clock::time_point deadline);

}  // namespace norvi
