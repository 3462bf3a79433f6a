#include "lib/call_order.h"

#include <filesystem>
#include <thread>
#include <unordered_map>

#include "gitcmd/repo.h"

namespace norvi {

namespace {

constexpr unsigned kFilesAndRepository = kFiles | kRepository;

// What each command reads and writes. Every git reader also reads the files: status and diffs
// look at the work tree, and the others are cheap to hold behind a save.
const std::unordered_map<std::string_view, CallKind>& kinds() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, CallKind>();
    const CallKind file_reader{kFiles, 0};
    const CallKind file_writer{kFiles, kFiles};
    const CallKind git_reader{kFilesAndRepository, 0};
    const CallKind index_writer{kFilesAndRepository, kRepository, false, true};
    const CallKind tree_writer{kFilesAndRepository, kFilesAndRepository, false, true};
    const CallKind watch{kWatch, kWatch};
    const CallKind terminal{kTerminals, kTerminals};
    const CallKind remote{0, 0, true};
    for (auto name : {"read_file", "read_file_range", "read_file_binary", "read_file_tree", "list_files", "list_dir",
                      "search_files", "open_in_browser"})
      t->emplace(name, file_reader);
    for (auto name : {"write_file", "write_file_atomic", "append_file", "create_dir", "delete_file", "rename_file",
                      "copy_entry", "move_entries", "import_entries", "replace_in_files"})
      t->emplace(name, file_writer);
    for (auto name : {"git_status", "git_diff_file", "git_diff_commit_file", "git_diff_commits", "git_diff_summary",
                      "git_staged_diff", "git_unstaged_diff", "git_log", "git_show", "git_branch_info",
                      "git_list_branches", "git_merge_in_progress", "git_conflicts", "git_read_conflict_file"})
      t->emplace(name, git_reader);
    for (auto name : {"git_stage", "git_stage_paths", "git_unstage", "git_stage_lines", "git_unstage_lines",
                      "git_commit", "git_create_branch"})
      t->emplace(name, index_writer);
    for (auto name : {"git_discard_file", "git_discard_lines", "git_checkout_branch", "git_checkout_remote_branch",
                      "git_resolve_file", "git_resolve_side", "git_resolve_delete", "git_merge_continue",
                      "git_merge_abort"})
      t->emplace(name, tree_writer);
    for (auto name : {"watch_workspace", "stop_watch"}) t->emplace(name, watch);
    for (auto name : {"pty_spawn", "pty_write", "pty_resize", "pty_ack", "pty_kill", "pty_kill_all"})
      t->emplace(name, terminal);
    // Fetch and push change only references that no other command writes and the git program
    // locks itself. A pull merges into the index and the files: it runs beside the window's
    // other calls and takes the repository's lock against the other writers itself, for its
    // fast-forward only, not while it waits on the remote.
    for (auto name : {"git_fetch", "git_pull", "git_push", "chat_send", "llm_test_connection"}) t->emplace(name, remote);
    return t;
  }();
  return *table;
}

struct IndexSlot {
  std::mutex mutex;
  int users = 0;
};
std::mutex index_slots_mutex;
std::map<std::string, IndexSlot, std::less<>> index_slots;  // nodes stay put while in use

// The writers of an index under way, for the end of the process.
std::mutex writers_mutex;
std::condition_variable writers_changed;
int writers_running = 0;
bool writers_ended = false;

}  // namespace

// One repository reached through two paths (a link to the workspace, a ".git" file naming
// another's git folder) has one index: it gets one key. A root that opens no repository keeps
// its lexically normal spelling, and its writer fails on its own.
std::string repository_key(std::string_view root) {
  if (auto identity = gitcmd::repository_identity(std::string(root))) return "repository " + *identity;
  std::string key = std::filesystem::path(root).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return "path " + key;
}

CallKind call_kind(std::string_view name) {
  auto it = kinds().find(name);
  return it == kinds().end() ? CallKind{} : it->second;
}

bool must_follow(const CallKind& earlier, const CallKind& later) {
  if (earlier.beside || later.beside) return false;
  return (earlier.writes & (later.reads | later.writes)) != 0 || (earlier.reads & later.writes) != 0;
}

void CallWorkers::run(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A thread for every job no idle thread is about to take: a call that waits (a lock, a slow
  // disk) never holds back one that could run.
  if (jobs_.size() > idle_ && threads_ < most_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }
  cv_.notify_one();
}

void CallWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return !jobs_.empty(); });
    --idle_;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs answer their own failures; nothing may end this thread.
    }
    job = nullptr;  // what the job held goes before the thread waits again
    lock.lock();
  }
}

void CallQueue::submit(const std::string& window, CallKind kind, std::function<void()> job) {
  if (kind.beside) return beside_workers_.run(std::move(job));
  std::lock_guard lock(mutex_);
  Entries& entries = windows_[window];
  entries.push_back(Entry{kind, std::move(job)});
  auto at = std::prev(entries.end());
  if (may_start(entries, at)) start(window, at);
}

bool CallQueue::may_start(const Entries& entries, Entries::const_iterator at) {
  for (auto it = entries.begin(); it != at; ++it)
    if (must_follow(it->kind, at->kind)) return false;
  return true;
}

void CallQueue::start(const std::string& window, Entries::iterator at) {
  at->running = true;
  std::function<void()> job = std::move(at->job);
  workers_.run([this, window, at, job = std::move(job)] {
    job();
    finished(window, at);
  });
}

void CallQueue::finished(const std::string& window, Entries::iterator at) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  Entries& entries = found->second;
  entries.erase(at);
  if (entries.empty()) {
    windows_.erase(found);
    return;
  }
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (!it->running && may_start(entries, it)) start(window, it);
}

IndexWriterLock::IndexWriterLock(std::string_view root, std::string_view purpose)
    : key_(repository_key(root) + (purpose.empty() ? "" : "\n" + std::string(purpose))) {
  IndexSlot* slot;
  {
    std::lock_guard lock(index_slots_mutex);
    slot = &index_slots[key_];
    ++slot->users;
  }
  slot->mutex.lock();
  if (!purpose.empty()) return;
  std::unique_lock lock(writers_mutex);
  // The process is ending: nothing is written that it might cut halfway.
  writers_changed.wait(lock, [] { return !writers_ended; });
  ++writers_running;
  writes_ = true;
}

IndexWriterLock::~IndexWriterLock() {
  if (writes_) {
    {
      std::lock_guard lock(writers_mutex);
      --writers_running;
    }
    writers_changed.notify_all();
  }
  std::lock_guard lock(index_slots_mutex);
  auto it = index_slots.find(key_);
  it->second.mutex.unlock();
  if (--it->second.users == 0) index_slots.erase(it);
}

bool end_index_writers(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(writers_mutex);
  writers_ended = true;
  return writers_changed.wait_until(lock, deadline, [] { return writers_running == 0; });
}

}  // namespace norvi
