#include "watcher/watch_manager.h"

namespace norvi::watcher {

void WatchManager::replace(const std::string& label, std::unique_ptr<WatchEntry> entry) {
  std::lock_guard lock(mutex_);
  // The old watch is stopped while the lock is held, so no two watches of one window overlap.
  entries_[label].swap(entry);
  entry.reset();
}

void WatchManager::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return;
  std::unique_ptr<WatchEntry> entry = std::move(it->second);
  entries_.erase(it);
  entry.reset();
}

base::Status watch_workspace(WatchManager& manager, std::shared_ptr<webview::Emitter> emitter,
                             const std::string& label, const std::string& root) {
  BASE_TRY(entry, WatchEntry::start(std::move(emitter), label, root));
  manager.replace(label, std::move(entry));
  return {};
}

base::Status stop_watch(WatchManager& manager, const std::string& label) {
  manager.remove(label);
  return {};
}

}  // namespace norvi::watcher
