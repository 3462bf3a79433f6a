// The workspace watches of all windows: at most one per window, keyed by the window's label.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "fswatch/watcher.h"
#include "webview/host.h"

namespace norvi::watcher {

// The watch of one window: inotify watches on its workspace folder and on the workspace's
// ".git" folder whenever there is one (made, replaced or removed at any time; a ".git" link
// gives one watch of the folder it leads to, nothing below it), and the thread that turns their changes into that window's
// "fs://changed" and "git://changed" events once 300 ms pass without a change, or at the latest
// 1 s after the oldest change they hold (changes that never pause hold nothing back). Destroying it
// stops the thread before returning; paths it still held are dropped, never sent.
class WatchEntry {
 public:
  // Watches `root` (used as sent, not made canonical) for the window `label`. Fails with
  // "workspace root is not a directory: {root}", "create watcher: {}", "watch workspace: {}",
  // "watch .git: {}" or "start watcher thread: {}"; nothing keeps running after a failure.
  static base::Result<std::unique_ptr<WatchEntry>> start(std::shared_ptr<webview::Emitter> emitter,
                                                         std::string label, std::string root);
  ~WatchEntry();
  WatchEntry(const WatchEntry&) = delete;
  WatchEntry& operator=(const WatchEntry&) = delete;

 private:
  WatchEntry() = default;
  std::unique_ptr<fswatch::Watcher> watcher_;
  std::thread thread_;
};

// Registered once at start-up as shared state. C++ mutexes carry no poisoned state, so the
// lock here cannot fail.
class WatchManager {
 public:
  // Puts `entry` under `label`; the watch it replaces is stopped before this returns. When the
  // window `life` stands for is gone (none: a window that stays open), nothing is put or replaced:
  // `entry` is stopped and false returned. Checked under the lock remove() takes, so a watch put
  // here is either refused or removed with its window.
  bool replace(const std::string& label, std::unique_ptr<WatchEntry> entry,
               const std::shared_ptr<const webview::WindowLife>& life = nullptr);
  // Stops and removes the label's watch; a label without one is no error. When the window `life`
  // stands for is gone, nothing happens: its watch went with it, and the label may be another
  // window's by now.
  void remove(const std::string& label, const std::shared_ptr<const webview::WindowLife>& life = nullptr);
  // Takes the label's watch out of the table (none: nullptr) for the caller to stop.
  std::unique_ptr<WatchEntry> take(const std::string& label);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<WatchEntry>> entries_;
};

// Workspace-relative paths below one of these folder names are never reported nor watched.
bool is_excluded_segment(std::string_view name);
// Whether any "/"-separated segment of `rel` is an excluded name.
bool has_excluded_segment(std::string_view rel);

// The command functions, acting for the calling window `label`, whose life is `life`: a window
// that is gone starts no watch and stops none.
base::Status watch_workspace(WatchManager& manager, std::shared_ptr<webview::Emitter> emitter,
                             const std::string& label, const std::string& root,
                             std::shared_ptr<const webview::WindowLife> life = nullptr);
base::Status stop_watch(WatchManager& manager, const std::string& label,
                        std::shared_ptr<const webview::WindowLife> life = nullptr);

}  // namespace norvi::watcher
