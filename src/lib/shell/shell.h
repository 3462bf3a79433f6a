// The application shell: the process entry, its start sequence, the menu and window events.
#pragma once

#include <string_view>

#include "base/result.h"
#include "webview/webview.h"

namespace norvi {

// The start sequence; never returns. Must run on the main thread.
[[noreturn]] void run(int argc, char** argv);

// Builds the menu and installs it on every window (the setup hook).
base::Status setup_app_menu(webview::App& app);
// New Window, or "menu-action" to the focused window.
void on_menu_event(webview::App& app, std::string_view id);
// Holds back close requests for the page, records focus and ends the terminals of a window
// that is gone.
void on_window_event(webview::App& app, webview::WindowEvent& event);
// Ends every terminal session before the process ends.
void on_app_exit(webview::App& app);

// The menu table (exposed for its test).
std::vector<webview::Submenu> app_menu();

// The built-in configuration, generated from config/ at build time.
std::string_view builtin_config_json();
std::string_view builtin_grants_json();
std::string_view builtin_window_icon_png();

}  // namespace norvi
