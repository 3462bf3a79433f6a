#include "lib/focused_window.h"
#include "lib/shell/shell.h"

namespace norvi {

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
  }
}

}  // namespace norvi
