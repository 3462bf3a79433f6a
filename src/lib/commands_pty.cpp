/*
 * Carries the page's terminal calls to the one PtyManager in the shared state. Each handler that
 * takes arguments reads them by name first, and the first one that fails ends the command before
 * the manager is asked to do anything. pty_spawn answers with the id of the new session, and the
 * write, resize, ack and kill calls name their session by such an id. The table at the end ties
 * the handlers to the names the page calls.
 */
#include "lib/commands.h"
#include "ptycmd/pty_manager.h"

namespace norvi {

namespace {

using ptycmd::PtyManager;

base::Result<Json> pty_spawn_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  auto& manager = ctx.state->get<PtyManager>();
  BASE_TRY(cwd, args.path("cwd"));
  // The system would take the folder only up to the NUL: another folder than the one named.
  if (cwd.find('\0') != std::string::npos) return base::Err("file name contained an unexpected NUL byte");
  BASE_TRY(cols, args.u16("cols"));
  BASE_TRY(rows, args.u16("rows"));
  // The label given here is the one kill_owned_by gets once the window loads a new page or is
  // destroyed.
  BASE_TRY(id, ptycmd::pty_spawn(manager, ctx.emitter, ctx.window_label, cwd, cols, rows, ctx.window_life));
  return Json(id);
}

base::Result<Json> pty_write_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  auto& manager = ctx.state->get<PtyManager>();
  BASE_TRY(id, args.text("id"));
  BASE_TRY(data, args.text("data"));
  BASE_CHECK(ptycmd::pty_write(manager, id, data));
  return Json(nullptr);
}

base::Result<Json> pty_resize_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  auto& manager = ctx.state->get<PtyManager>();
  BASE_TRY(id, args.text("id"));
  BASE_TRY(cols, args.u16("cols"));
  BASE_TRY(rows, args.u16("rows"));
  // Both sizes have been read by now, so a bad row count leaves the session as it was.
  BASE_CHECK(ptycmd::pty_resize(manager, id, cols, rows));
  return Json(nullptr);
}

// The page's emulator has written `written` more UTF-16 code units of the session's output;
// until it says so, the session's reader holds back.
base::Result<Json> pty_ack_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  auto& manager = ctx.state->get<PtyManager>();
  BASE_TRY(id, args.text("id"));
  BASE_TRY(written, args.u64("written"));
  BASE_CHECK(ptycmd::pty_ack(manager, id, written));
  return Json(nullptr);
}

base::Result<Json> pty_kill_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  auto& manager = ctx.state->get<PtyManager>();
  BASE_TRY(id, args.text("id"));
  BASE_CHECK(ptycmd::pty_kill(manager, id));
  return Json(nullptr);
}

base::Result<Json> pty_kill_all_command(const jsonargs::Args& args, webview::CallContext& ctx) {
  // No window label goes along, so the manager is not told which window asked.
  BASE_CHECK(ptycmd::pty_kill_all(ctx.state->get<PtyManager>()));
  return Json(nullptr);
}

}  // namespace

// The dispatcher's table keeps the first row of a name and takes these rows last.
std::vector<CommandRow> pty_command_rows() {
  return {
      {"pty_spawn", pty_spawn_command},   {"pty_write", pty_write_command},
      {"pty_resize", pty_resize_command}, {"pty_ack", pty_ack_command},
      {"pty_kill", pty_kill_command},
      {"pty_kill_all", pty_kill_all_command},
  };
}

}  // namespace norvi
