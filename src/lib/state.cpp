#include <memory>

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

}  // namespace norvi
