// One menu bar per window, built from the application's single menu table.
#include "webview/app_impl.h"
#include "webview/ui_queue.h"

namespace webview {

namespace {

// A key of 0 means no valid key, which is also what gtk_accelerator_parse leaves behind on
// failure.
struct Accel {
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};

// "CmdOrCtrl+Shift+N" → Ctrl+Shift+n; Command is Control here.
base::Result<Accel> parse_shortcut(std::string_view shortcut) {
  std::string accel;
  std::string_view rest = shortcut;
  while (true) {
    // Each round cuts off one modifier: "CmdOrCtrl+Shift+N" leaves "Shift+N", then "N", with accel
    // at "<Control><Shift>". Searching from index 1 keeps a leading "+" as part of the key instead
    // of reading an empty modifier name.
    std::size_t plus = rest.find('+', 1);
    if (plus == std::string_view::npos) break;
    std::string_view mod = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control" || mod == "Cmd")
      accel += "<Control>";
    else if (mod == "Shift")
      accel += "<Shift>";
    else if (mod == "Alt")
      accel += "<Alt>";
    else
      return base::Err("invalid shortcut \"" + std::string(shortcut) + "\"");
  }
  // GTK's parser wants key names rather than these characters, so "CmdOrCtrl+," becomes
  // "<Control>comma".
  static const std::pair<std::string_view, std::string_view> names[] = {
      {",", "comma"}, {".", "period"}, {"/", "slash"}, {"-", "minus"}, {"=", "equal"}, {"`", "grave"}};
  std::string key(rest);
  for (auto [from, to] : names)
    if (rest == from) key = to;
  // Only single characters are lowered, because longer key names such as "F5" are case-sensitive.
  // The cast to unsigned char matters, as tolower is undefined for negative values.
  if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  accel += key;
  Accel out;
  gtk_accelerator_parse(accel.c_str(), &out.key, &out.mods);
  if (out.key == 0) return base::Err("invalid shortcut \"" + std::string(shortcut) + "\"");
  return out;
}

// Holds the window's id and its own copy of the item, so a click stays valid to handle whatever
// has become of the window or the menu table since.
struct ItemTag {
  uint64_t window_id;
  MenuItem item;
};

// Does not check current_app() for null: it is reached only through on_item_activate, which has
// already found the application.
void present_all(bool show) {
  auto* app = current_app();
  for (auto& [label, w] : app->windows) {
    if (show)
      gtk_window_present(w->window);
    else
      gtk_window_iconify(w->window);
  }
}

// The default stands for SelectAll; perform_standard calls this for the six editing items only.
const char* editing_command(StandardItem which) {
  switch (which) {
    case StandardItem::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardItem::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case StandardItem::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case StandardItem::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case StandardItem::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    default: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  }
}

void perform_standard(App::Impl& app, Window& w, StandardItem which) {
  switch (which) {
    case StandardItem::About: {
      GtkWidget* about = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), app.config.product_name.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), app.config.version.c_str());
      gtk_window_set_transient_for(GTK_WINDOW(about), w.window);
      gtk_window_set_modal(GTK_WINDOW(about), TRUE);
      // Nothing else keeps the dialog, so its response, whichever it is, destroys it.
      g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(about);
      break;
    }
    case StandardItem::Hide:
      present_all(false);
      break;
    case StandardItem::HideOthers:
      for (auto& [label, other] : app.windows)
        if (other.get() != &w) gtk_window_iconify(other->window);
      break;
    case StandardItem::ShowAll:
      present_all(true);
      break;
    case StandardItem::Quit:
      app.request_quit();
      break;
    case StandardItem::CloseWindow:
      gtk_window_close(w.window);  // arrives as a close request
      break;
    case StandardItem::Undo:
    case StandardItem::Redo:
    case StandardItem::Cut:
    case StandardItem::Copy:
    case StandardItem::Paste:
    case StandardItem::SelectAll:
      webkit_web_view_execute_editing_command(w.view, editing_command(which));
      break;
    case StandardItem::ToggleFullScreen:
      // The flag is only read here, to choose the direction of the toggle; Zoom does the same with
      // `maximized`.
      if (w.fullscreen)
        gtk_window_unfullscreen(w.window);
      else
        gtk_window_fullscreen(w.window);
      break;
    case StandardItem::Minimize:
      gtk_window_iconify(w.window);
      break;
    case StandardItem::Zoom:
      if (w.maximized)
        gtk_window_unmaximize(w.window);
      else
        gtk_window_maximize(w.window);
      break;
  }
}

// Looks the window up by id and does nothing if it is gone. A custom item is passed on by its id
// alone, while a standard one acts on the window whose bar was used.
void on_item_activate(GtkMenuItem*, gpointer data) {
  run_guarded("menu item", [&] {
    auto* tag = static_cast<ItemTag*>(data);
    auto* app = current_app();
    Window* w = app ? app->find_by_id(tag->window_id) : nullptr;
    if (!w) return;
    if (tag->item.kind == MenuItem::Kind::Custom)
      app->dispatch_menu_event(tag->item.id);
    else
      perform_standard(*app, *w, tag->item.standard);
  });
}

// GLib calls this when the signal handler is released, at the latest when the menu entry is
// destroyed, so each ItemTag is freed once.
void free_tag(gpointer data, GClosure*) { delete static_cast<ItemTag*>(data); }

}  // namespace

// Starts a round of asking the windows, or resumes the active one. On a repeat only the window
// being asked loses its agreement, so the others are not asked again. A follow-up left by an
// earlier request_quit_then is dropped.
void App::Impl::request_quit() {
  after_exit = nullptr;
  if (quit.active) {
    // Asked again while a page has the question (or lost it with a reload): ask that one again.
    quit.agreed.erase(quit.asking);
  } else {
    quit = QuitRound{};
    quit.active = true;
  }
  // Must come after the erase above, which still needs the old value.
  quit.asking = 0;
  quit.probe = 0;
  ask_next_for_quit();
}

void App::Impl::request_quit_then(std::function<void()> then) {
  request_quit();
  // Stored after the call because request_quit clears after_exit; the other way round, `then`
  // would be lost.
  after_exit = std::move(then);
}

// Builds the new bar completely before touching the old one, so an invalid shortcut returns an
// error while the window keeps its present menu and accelerators.
base::Status App::Impl::build_menubar(Window& w) {
  GtkWidget* bar = gtk_menu_bar_new();
  // Owned by the bar until it is packed; destroyed with it on failure.
  g_object_ref_sink(bar);
  // Once packed, the box holds its own reference and this one is dropped on return, so w.menubar
  // is a plain pointer that owns nothing.
  GObjectPtr<GtkWidget> bar_owner(bar);
  GObjectPtr<GtkAccelGroup> accels(gtk_accel_group_new());
  std::map<std::string, GtkWidget*> items;

  for (const Submenu& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* popup = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(popup), accels.get());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), popup);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    for (const MenuItem& item : sub.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(popup), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.shortcut.empty()) {
        BASE_TRY(accel, parse_shortcut(item.shortcut));
        // An unbound shortcut is only drawn beside the label: no accelerator is installed, so the
        // menu does not act on those keys.
        if (item.bind_shortcut)
          gtk_widget_add_accelerator(entry, "activate", accels.get(), accel.key, accel.mods, GTK_ACCEL_VISIBLE);
        else
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(entry))), accel.key, accel.mods);
      }
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activate), new ItemTag{w.id, item}, free_tag,
                            static_cast<GConnectFlags>(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), entry);
      // Custom items are found by their id, standard ones by their enum number, for example
      // "std:3" for value 3. If a key occurs twice, the later entry wins; separators are not
      // recorded.
      items[item.kind == MenuItem::Kind::Custom ? item.id : "std:" + std::to_string(static_cast<int>(item.standard))] =
          entry;
    }
  }

  // Read before the old bar goes, because the sizes may be adjusted only once; repeating that on
  // every rebuild would be wrong for a window already enlarged.
  bool first_bar = w.menubar == nullptr;
  if (w.menubar) gtk_widget_destroy(w.menubar);
  if (w.accels) gtk_window_remove_accel_group(w.window, w.accels.get());
  gtk_box_pack_start(GTK_BOX(w.box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  if (first_bar) {
    // The configured sizes are the page's: the bar sits inside the window, so the window grows by it.
    gint bar_height = 0;
    // Measured after gtk_widget_show_all, since hidden menu items take up no room.
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    const WindowSettings& size = config.window;
    GdkGeometry hints{};
    hints.min_width = size.min_width;
    hints.min_height = size.min_height + bar_height;
    gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gint width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    gtk_window_set_default_size(w.window, size.width, size.height + bar_height);
    // Only a window still at its configured size grows: with a 25 pixel bar, 800 by 600 becomes
    // 800 by 625, while one already at 1000 by 700 is left as it is.
    if (width == size.width && height == size.height) gtk_window_resize(w.window, size.width, size.height + bar_height);
  }
  gtk_window_add_accel_group(w.window, accels.get());
  w.menubar = bar;
  // Kept so that the next rebuild can remove this group from the window; moved only after the last
  // use of `accels`.
  w.accels = std::move(accels);
  // The old map points at entries destroyed with the old bar, so it must be replaced in the same
  // call.
  w.menu_items = std::move(items);
  return {};
}

}  // namespace webview
