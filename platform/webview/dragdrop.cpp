// Files dragged onto a window from outside: the page gets "drag-enter", "drag-over",
// "drag-drop" (with the paths) and "drag-leave" events, and the view never navigates to them.
// Drags that start inside the page are left to WebKit.
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json/args.h"
#include "webview/app_impl.h"
#include "webview/ui_queue.h"

namespace webview {

namespace {

// Interned atoms can be compared by pointer, which is what is_file_drag does with the targets on
// offer.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag counts as a file drag when one of its targets is text/uri-list; dragged plain text
// without that target is left alone.
bool is_file_drag(GtkWidget*, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;  // from inside the application
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

// The tag is a window id packed into a pointer, not a Window pointer, so a signal or idle call
// that comes after the window is gone finds nullptr instead of freed memory.
Window* window_of(gpointer tag) {
  auto* app = current_app();
  return app ? app->find_by_id(GPOINTER_TO_SIZE(tag)) : nullptr;
}

nlohmann::json position(const Window& w) { return {{"x", w.drag.x}, {"y", w.drag.y}}; }

void emit(Window& w, std::string_view event, const nlohmann::json& payload) {
  if (auto* app = current_app()) app->emit_to(w.label, event, jsonargs::dump(payload));
}

// The id is set back to 0 because a source id must not be removed twice.
void cancel_pending_leave(Window& w) {
  if (w.drag.leave_source) {
    g_source_remove(w.drag.leave_source);
    w.drag.leave_source = 0;
  }
}

// The first motion only asks for the data, and on_drag_data then sends "drag-enter"; later motions
// send "drag-over". Returning TRUE claims the drag, so the view's own motion handler does not run.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer tag) {
  Window* w = window_of(tag);
  if (!w || !is_file_drag(widget, context)) return FALSE;  // WebKit's own handling
  run_guarded("drag", [&] {
    cancel_pending_leave(*w);
    w->drag.x = x;
    w->drag.y = y;
    if (!w->drag.entered) {
      // Set before the data arrives, as gtk_drag_get_data answers later: another motion in between
      // must not ask again.
      w->drag.entered = true;
      w->drag.dropping = false;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);  // "drag-enter" carries the paths
    } else {
      emit(*w, "drag-over", {{"position", position(*w)}});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
  });
  return TRUE;
}

gboolean emit_leave(gpointer tag) {
  if (Window* w = window_of(tag)) {
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
    // cancel_pending_leave would later try to remove a source that no longer exists.
    w->drag.leave_source = 0;
    w->drag.entered = false;
    run_guarded("drag", [&] { emit(*w, "drag-leave", nullptr); });
  }
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer tag) {
  Window* w = window_of(tag);
  if (!w || !w->drag.entered) return;
  // GTK sends a leave right before every drop: report it only if no drop follows.
  cancel_pending_leave(*w);
  // The idle call runs only once control is back in the main loop, which gives a drop that follows
  // at once the chance to cancel it in on_drag_drop.
  w->drag.leave_source = g_idle_add(emit_leave, tag);
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

// Sends no event itself: it marks the drag as dropping and asks for the paths again, and
// on_drag_data then reports the drop and finishes the drag.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer tag) {
  Window* w = window_of(tag);
  if (!w || !is_file_drag(widget, context)) return FALSE;
  cancel_pending_leave(*w);
  w->drag.x = x;
  w->drag.y = y;
  w->drag.dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer tag) {
  Window* w = window_of(tag);
  if (!w || !is_file_drag(widget, context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");  // WebKit would navigate to the file
  run_guarded("drag", [&] {
    nlohmann::json paths = nlohmann::json::array();
    GStrvPtr uris(gtk_selection_data_get_uris(data));
    for (gchar** u = uris.get(); u && *u; ++u) {
      // A URI that names no local file, such as an https one, gives null and is skipped, so
      // `paths` can be shorter than the list or empty.
      GCharPtr file(g_filename_from_uri(*u, nullptr, nullptr));
      if (file) paths.push_back(base::path_text(file.get()));
    }
    // The same signal answers both requests, and `dropping` tells them apart. Clearing both flags
    // makes the next drag begin with "drag-enter" again.
    if (w->drag.dropping) {
      w->drag.dropping = false;
      w->drag.entered = false;
      emit(*w, "drag-drop", {{"paths", paths}, {"position", position(*w)}});
      // TRUE reports success; FALSE tells the source not to delete its files, since this was a
      // copy.
      gtk_drag_finish(context, TRUE, FALSE, time);
    } else {
      emit(*w, "drag-enter", {{"paths", paths}, {"position", position(*w)}});
    }
  });
}

}  // namespace

void App::Impl::install_drop_handling(Window& w) {
  gpointer tag = GSIZE_TO_POINTER(w.id);
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), tag);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), tag);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), tag);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), tag);
}

}  // namespace webview
