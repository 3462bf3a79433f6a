#include "gitcmd/git_program.h"
#include "lib/call_order.h"
#include "lib/commands.h"
#include "lib/focused_window.h"
#include "lib/shell/shell.h"
#include "ptycmd/pty_manager.h"

namespace norvi {

namespace {
constexpr auto kIndexWritesAtExit = std::chrono::seconds(20);
}

void on_window_event(webview::App& app, webview::WindowEvent& event) {
  switch (event.kind) {
    case webview::WindowEventKind::CloseRequested:
      // The page decides (unsaved edits) and destroys its window itself.
      event.prevent_close = true;
      app.emitter()->emit_to(event.label, "app://close-requested", "null");
      break;
    case webview::WindowEventKind::Focused:
      app.state().get<FocusedWindow>().set(event.label);
      break;
    case webview::WindowEventKind::Unfocused:
      break;
    case webview::WindowEventKind::PageLoaded:
      // The page that started the window's terminals is gone, and no other page knows them: as
      // when the window closes, nobody is left to show them or to take their output.
      app.state().get<ptycmd::PtyManager>().kill_owned_by(event.label);
      break;
    case webview::WindowEventKind::Destroyed:
      // Nobody is left to show a closed window's terminals or to take their output or its watch's lists.
      end_window_state(app.state(), event.label);
      break;
  }
}

void on_app_exit(webview::App& app) {
  // A job that ignores the hang-up would otherwise outlive the application for ever.
  app.state().get<ptycmd::PtyManager>().end_all_now(std::chrono::milliseconds(500));
  // A fetch that waits on a silent remote would wait on, in a session of its own, for ever;
  // cutting it loses nothing.
  gitcmd::end_git_programs();
  // A write of an index or a work tree cut halfway would leave the index locked and the files
  // half updated: it is let finish, while the windows are gone already. The git program's write
  // goes on by itself past the bound; the process ends then in any case.
  end_index_writers(std::chrono::steady_clock::now() + kIndexWritesAtExit);
}

}  // namespace norvi
