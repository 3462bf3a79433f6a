/*
 * Starts and stops the folder watch of the calling window. Both commands identify the watch by the
 * window's label and life from the call context, not by an argument. If a window is destroyed
 * without stop_watch, end_window_state takes its watch by the same label.
 */
#include "lib/commands.h"
#include "watcher/watch_manager.h"

namespace norvi {

namespace {

base::Result<Json> watch_workspace_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  BASE_TRY(root, args.path("root"));
  auto& manager = ctx.state->get<watcher::WatchManager>();
  BASE_CHECK(watcher::watch_workspace(manager, ctx.emitter, ctx.window_label, root, ctx.window_life));
  return Json(nullptr);
}

base::Result<Json> stop_watch_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  auto& manager = ctx.state->get<watcher::WatchManager>();
  BASE_CHECK(watcher::stop_watch(manager, ctx.window_label, ctx.window_life));
  return Json(nullptr);
}

}  // namespace

std::vector<CommandRow> watch_command_rows() {
  return {
      {"watch_workspace", watch_workspace_command},
      {"stop_watch", stop_watch_command},
  };
}

}  // namespace norvi
