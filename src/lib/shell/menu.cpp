#include <string>

#include <nlohmann/json.hpp>

#include "lib/focused_window.h"
#include "lib/shell/shell.h"

namespace norvi {

using webview::MenuItem;
using webview::StandardItem;

// Only New Window and Toggle Full Screen are real key bindings: a binding fires before the web
// view sees the key, and the page handles the others itself (Ctrl+C and Ctrl+Q in a terminal,
// Ctrl+S and Ctrl+W in the editor; outside a terminal the page's Ctrl+Q asks for Quit). The
// rest show their shortcut as a label. Only items that act on this desktop are listed.
std::vector<webview::Submenu> app_menu() {
  constexpr bool bind = true;
  return {
      {"Norvi",
       {MenuItem::standard_item(StandardItem::About, "About Norvi"), MenuItem::separator(),
        MenuItem::custom("open_settings", "Settings\u2026", "CmdOrCtrl+,"), MenuItem::separator(),
        MenuItem::standard_item(StandardItem::Quit, "Quit Norvi", "CmdOrCtrl+Q")}},
      {"File",
       {MenuItem::custom("new_file", "New File", "CmdOrCtrl+N"),
        MenuItem::custom("new_window", "New Window", "CmdOrCtrl+Shift+N", bind),
        MenuItem::custom("open_folder", "Open Folder\u2026", "CmdOrCtrl+O"), MenuItem::separator(),
        MenuItem::custom("save_file", "Save", "CmdOrCtrl+S"), MenuItem::separator(),
        // Ctrl+W is the page's: it closes the tab.
        MenuItem::standard_item(StandardItem::CloseWindow, "Close Window")}},
      {"Edit",
       {// Undo, Redo and Select All are the page's: in the code editor the web view's own
        // commands would act on the editor's hidden input (see the page's menu actions).
        MenuItem::custom("undo", "Undo", "CmdOrCtrl+Z"), MenuItem::custom("redo", "Redo", "CmdOrCtrl+Shift+Z"),
        MenuItem::separator(),
        MenuItem::standard_item(StandardItem::Cut, "Cut", "CmdOrCtrl+X"),
        MenuItem::standard_item(StandardItem::Copy, "Copy", "CmdOrCtrl+C"),
        MenuItem::standard_item(StandardItem::Paste, "Paste", "CmdOrCtrl+V"),
        MenuItem::custom("select_all", "Select All", "CmdOrCtrl+A")}},
      {"View",
       {MenuItem::custom("toggle_sidebar", "Toggle Sidebar", "CmdOrCtrl+B"),
        MenuItem::custom("toggle_diff_mode", "Toggle Diff Mode"), MenuItem::separator(),
        MenuItem::custom("find_in_files", "Find in Files", "CmdOrCtrl+Shift+F"), MenuItem::separator(),
        MenuItem::standard_item(StandardItem::ToggleFullScreen, "Toggle Full Screen", "F11", bind)}},
      {"Window",
       {MenuItem::standard_item(StandardItem::Minimize, "Minimize")}},
  };
}

base::Status setup_app_menu(webview::App& app) { return app.set_menu(app_menu()); }

void on_menu_event(webview::App& app, std::string_view id) {
  if (id == "new_window") {
    // The first free label, so a closed window's label is used again.
    int n = 2;
    std::string label = "window-" + std::to_string(n);
    while (app.has_window(label)) label = "window-" + std::to_string(++n);
    (void)app.create_window(label);  // a failure is dropped: no window, no event
    return;
  }
  std::string target = app.state().get<FocusedWindow>().get();
  if (!app.has_window(target)) target = "main";
  if (!app.has_window(target)) return;
  app.emitter()->emit_to(target, "menu-action", nlohmann::json(std::string(id)).dump());
}

}  // namespace norvi
