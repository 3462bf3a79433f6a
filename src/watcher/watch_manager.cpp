/*
 * Keeps the running watches in a map by window label, changed under one mutex. Replacing and
 * removing test the window's life under that lock, so a late command from a closed window cannot
 * disturb a new window that reuses its label.
 */
#include "watcher/watch_manager.h"

namespace norvi::watcher {

namespace {

// No life given counts as still open.
bool gone(const std::shared_ptr<const webview::WindowLife>& life) { return life && !life->open(); }

}  // namespace

bool WatchManager::replace(const std::string& label, std::unique_ptr<WatchEntry> entry,
                           const std::shared_ptr<const webview::WindowLife>& life) {
  std::lock_guard lock(mutex_);
  if (gone(life)) return false;  // `entry` stops as it goes
  // The old watch is stopped while the lock is held, so no two watches of one window overlap.
  entries_[label].swap(entry);
  // After the swap this holds the old watch, or null for a new label; resetting it joins the old
  // thread.
  entry.reset();
  return true;
}

void WatchManager::remove(const std::string& label, const std::shared_ptr<const webview::WindowLife>& life) {
  std::lock_guard lock(mutex_);
  if (gone(life)) return;
  auto it = entries_.find(label);
  if (it == entries_.end()) return;
  std::unique_ptr<WatchEntry> entry = std::move(it->second);
  entries_.erase(it);
  entry.reset();
}

// The watch is handed over still running, so the caller waits for its thread without holding the
// lock.
std::unique_ptr<WatchEntry> WatchManager::take(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return nullptr;
  std::unique_ptr<WatchEntry> entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

base::Status watch_workspace(WatchManager& manager, std::shared_ptr<webview::Emitter> emitter,
                             const std::string& label, const std::string& root,
                             std::shared_ptr<const webview::WindowLife> life) {
  if (gone(life)) return {};
  BASE_TRY(entry, WatchEntry::start(std::move(emitter), label, root));
  // If the window closed while the watch was starting, the entry is stopped here and the command
  // still succeeds.
  manager.replace(label, std::move(entry), life);
  return {};
}

base::Status stop_watch(WatchManager& manager, const std::string& label,
                        std::shared_ptr<const webview::WindowLife> life) {
  manager.remove(label, life);
  return {};
}

}  // namespace norvi::watcher
