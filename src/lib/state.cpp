#include <memory>
#include <thread>

#include "lib/commands.h"
#include "lib/focused_window.h"
#include "ptycmd/pty_manager.h"
#include "watcher/watch_manager.h"

namespace norvi {

void register_shared_state(webview::StateRegistry& state) {
  state.manage("app_lib::ptycmd::PtyManager", std::make_shared<ptycmd::PtyManager>());
  state.manage("app_lib::watcher::WatchManager", std::make_shared<watcher::WatchManager>());
  state.manage("app_lib::FocusedWindow", std::make_shared<FocusedWindow>());
}

void end_window_state(webview::StateRegistry& state, const std::string& label) {
  state.get<ptycmd::PtyManager>().kill_owned_by(label);
  if (auto watch = state.get<watcher::WatchManager>().take(label)) {
    // Stopping a watch of a big tree releases many inotify watches: not on the UI thread.
    try {
      std::thread([watch = std::move(watch)]() mutable { watch.reset(); }).detach();
    } catch (...) {
      watch.reset();
    }
  }
}

}  // namespace norvi
