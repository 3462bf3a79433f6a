#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include "base/beneath.h"
#include "base/utf8.h"
#include "gitcmd/index_file.h"
#include "json/args.h"
#include "watcher/watch_manager.h"

namespace norvi::watcher {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietPeriod = std::chrono::milliseconds(300);
// Changes that never pause (a log written every 150 ms) must not hold back every other change:
// the oldest change waiting is sent after this long at the latest.
constexpr auto kLongestWait = std::chrono::milliseconds(1000);
constexpr int kWorkspaceTree = 0;
constexpr int kGitTree = 1;

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_root(const std::string& root, const char* name) {
  if (!root.empty() && root.back() == '/') return root + name;
  return root + "/" + name;
}

// A reported path as the page sees it: path text, the same text the file commands list for it.
// "\" is an ordinary name character on Linux, so it is never turned into a separator.
std::string page_path(const std::string& raw) { return base::path_text(raw); }

nlohmann::ordered_json take_list(std::vector<std::string>& pending) {
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& path : pending) list.push_back(std::move(path));
  pending.clear();
  return list;
}

void send(webview::Emitter& emitter, const std::string& label, std::string_view event,
          std::vector<std::string>& pending) {
  if (pending.empty()) return;
  emitter.emit_to(label, event, jsonargs::dump(take_list(pending)));
}

// The git list goes with the index as it is now: the page takes a report for the echo of its own
// write only while the index is still the one its review read.
void send_git(webview::Emitter& emitter, const std::string& label, const std::string& index_path,
              std::vector<std::string>& pending) {
  if (pending.empty()) return;
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["paths"] = take_list(pending);
  report["index"] = gitcmd::index_stamp(index_path);
  emitter.emit_to(label, "git://changed", jsonargs::dump(report));
}

// Gathers paths until a quiet period passes without a new one, or the oldest has waited the
// longest wait, then sends both lists. Ends when the watcher is stopped, dropping whatever it
// still holds.
void run_watch(fswatch::Watcher& watcher, webview::Emitter& emitter, const std::string& label,
               const std::string& index_path) {
  std::vector<std::string> fs_pending, git_pending;
  bool due = false;  // paths wait for the quiet period to pass
  Clock::time_point deadline, oldest;
  std::vector<fswatch::Change> changes;
  for (;;) {
    int timeout_ms = -1;
    if (due) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::max<long long>(left, 0));
    }
    changes.clear();
    fswatch::Watcher::Wake wake = watcher.wait(timeout_ms, changes);
    if (wake == fswatch::Watcher::Wake::stopped) return;
    // Folders made since the start that the watch limit keeps unwatched: said once, in the
    // words the start of a watch uses, since their changes go unreported from now on.
    if (std::string problem = watcher.take_error(); !problem.empty()) {
      emitter.emit_to(label, "fs://watch-error", jsonargs::dump(nlohmann::json("watch workspace: " + problem)));
    }
    // A ".git" made, replaced or removed since (git init, a fresh clone): its watch follows.
    bool git_renewed = std::any_of(changes.begin(), changes.end(), [](const fswatch::Change& c) {
      return c.tree == kWorkspaceTree && c.path == ".git";
    });
    if (git_renewed) watcher.renew_tree(kGitTree, &changes);
    bool arrived = false;
    for (const fswatch::Change& change : changes) {
      std::string path = page_path(change.path);
      if (path.empty()) continue;
      if (change.tree == kWorkspaceTree) {
        // A save's temporary file becomes the saved file, which is reported under its own name.
        std::string_view last = std::string_view(path).substr(path.find_last_of('/') + 1);
        if (has_excluded_segment(path) || base::is_save_temp_name(last)) continue;
        fs_pending.push_back(std::move(path));
      } else {
        git_pending.push_back(std::move(path));
      }
      arrived = true;
    }
    Clock::time_point now = Clock::now();
    if (arrived) {
      if (!due) oldest = now;
      due = true;
      deadline = std::min(now + kQuietPeriod, oldest + kLongestWait);
    }
    // Whatever the last wait read is in this list; whatever comes after it, in the next.
    if (due && now >= deadline) {
      due = false;
      send(emitter, label, "fs://changed", fs_pending);
      send_git(emitter, label, index_path, git_pending);
    }
  }
}

}  // namespace

bool is_excluded_segment(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kExcluded = {".git", ".pi", "dist", "target", ".swarm",
                                                                "node_modules"};
  return std::find(kExcluded.begin(), kExcluded.end(), name) != kExcluded.end();
}

bool has_excluded_segment(std::string_view rel) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rel.find('/', start);
    if (is_excluded_segment(rel.substr(start, slash == std::string_view::npos ? slash : slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

base::Result<std::unique_ptr<WatchEntry>> WatchEntry::start(std::shared_ptr<webview::Emitter> emitter,
                                                            std::string label, std::string root) {
  // The system would take the text only up to the NUL: another folder than the one named.
  if (root.find('\0') != std::string::npos) return base::Err("file name contained an unexpected NUL byte");
  if (!is_folder(root)) return base::Err("workspace root is not a directory: " + root);
  std::unique_ptr<WatchEntry> entry(new WatchEntry());
  auto watcher = fswatch::Watcher::create();
  if (!watcher) return base::Err("create watcher: " + watcher.error());
  entry->watcher_ = std::move(*watcher);
  // Excluded folders are not watched at all: everything below them would be dropped anyway.
  auto workspace = entry->watcher_->add_tree(root, is_excluded_segment);
  if (!workspace) return base::Err("watch workspace: " + workspace.error());
  // Watched from the start even when missing, so that a repository made later is found.
  auto git = entry->watcher_->add_inner_tree(kWorkspaceTree, ".git");
  if (!git) return base::Err("watch .git: " + git.error());
  try {
    fswatch::Watcher* w = entry->watcher_.get();
    entry->thread_ = std::thread([w, emitter = std::move(emitter), label = std::move(label),
                                  index_path = join_root(join_root(root, ".git"), "index")] {
      try {
        run_watch(*w, *emitter, label, index_path);
      } catch (...) {
        // Nothing to report to: the window simply gets no further lists.
      }
    });
  } catch (const std::system_error& e) {
    return base::Err(std::string("start watcher thread: ") + e.what());
  }
  return entry;
}

WatchEntry::~WatchEntry() {
  if (watcher_) watcher_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace norvi::watcher
