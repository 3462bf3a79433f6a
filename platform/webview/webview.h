// The desktop web-view framework: one GTK main loop on the main thread, windows by label, each
// showing the page of the app scheme with the command bridge, menus built from one table, and a
// FIFO queue through which other threads reach the UI thread. It knows nothing of the
// application it hosts: commands reach the application through the dispatcher it installs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webview/assets.h"
#include "json/call_args.h"
#include "webview/host.h"
#include "webview/plugin.h"

namespace webview {

struct WindowSettings {
  std::string title = "Norvi";
  int width = 1440, height = 900;          // inner size, logical pixels
  int min_width = 960, min_height = 600;
  bool resizable = true;
};

// Which plugin commands ("plugin:<plugin>|<command>") windows may call, by label glob.
struct AccessGrant {
  std::vector<std::string> windows;   // globs: "*" any run of characters, "?" one character
  std::vector<std::string> commands;  // exact command names
};

// Everything the framework needs from the built-in configuration, consumed once by run().
struct AppConfig {
  std::string product_name;  // "norvi"
  std::string version;       // "0.19.4"
  std::string identifier;    // "com.norvi.app"
  std::string start_page = "index.html";
  // Non-empty only in development builds: the page is loaded from this address instead of
  // the app scheme, and main-frame navigation to its origin is allowed.
  std::string dev_url;
  WindowSettings window;
  std::vector<AccessGrant> grants;
  const AssetTable* assets = nullptr;
  std::string_view window_icon_png;  // PNG bytes of the default window icon; may be empty
  nlohmann::json plugins;  // the configuration's "plugins" section, for the plugins' own settings
};

// The application context from the configuration file and the access-grant file (JSON texts):
// identity (the version must be a semantic version), the window, the development address and
// the grants. Fails with the first fault found.
base::Result<AppConfig> parse_config(std::string_view config_json, std::string_view grants_json);

// A call of an application command, as the dispatcher receives it.
struct CommandCall {
  std::string name;
  std::string payload;  // the argument object as JSON text, exactly as the page sent it
  // One more argument of that object, when the page sent it apart: parse_call_args puts it in.
  std::optional<jsonargs::TextArgument> text_argument;
  std::string window_label;
  std::shared_ptr<const WindowLife> window_life;  // ends before the window's Destroyed event
  std::shared_ptr<Responder> responder;  // answer exactly once, from any thread
  // Opens a channel from a reference text the page passed ("__CHANNEL__:<n>"); nullptr when
  // the text names no channel.
  std::function<std::shared_ptr<Channel>(std::string_view reference)> open_channel;
};

// Returns false when `name` is not one of the application's commands; the framework then
// rejects the call with "Command {name} not found".
using Dispatcher = std::function<bool(CommandCall call)>;

// Destroyed: the window is gone (after it closed); its label may be used again later.
// PageLoaded: a new page took the window's place (a reload); the page before it is gone.
enum class WindowEventKind { CloseRequested, Focused, Unfocused, Destroyed, PageLoaded };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  // Set by a handler of CloseRequested to keep the window open. A window whose page has
  // crashed closes regardless: nobody is left to answer the request.
  bool prevent_close = false;
};

// Menu items whose action is the platform's own; they never reach the menu-event handler.
enum class StandardItem {
  About, Hide, HideOthers, ShowAll, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll,
  ToggleFullScreen, Minimize, Zoom
};

struct MenuItem {
  enum class Kind { Custom, Standard, Separator } kind = Kind::Custom;
  std::string id;        // Custom: sent to the menu-event handler
  std::string text;
  std::string shortcut;  // "CmdOrCtrl+Shift+N", "F11", or empty
  // Whether the shortcut is a real key binding. A binding fires before the web view sees the
  // key, so only shortcuts the page never needs for itself should be bound; the others are
  // shown as labels.
  bool bind_shortcut = false;
  StandardItem standard = StandardItem::About;

  static MenuItem custom(std::string id, std::string text, std::string shortcut = {}, bool bind = false);
  static MenuItem standard_item(StandardItem which, std::string text, std::string shortcut = {}, bool bind = false);
  static MenuItem separator();
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registration, before run(). Plugins are asked in registration order.
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_dispatcher(Dispatcher dispatcher);
  StateRegistry& state();
  // Called once when the loop is ready, after the configured window exists. An error stops
  // the process with "Failed to setup app: error encountered during setup hook: {}".
  void on_setup(std::function<base::Status(App&)> hook);
  void on_window_event(std::function<void(App&, WindowEvent&)> handler);
  void on_menu_event(std::function<void(App&, std::string_view id)> handler);
  // Runs on the UI thread just before the process ends because its last window closed or Quit
  // was chosen; nothing else is torn down.
  void on_exit(std::function<void(App&)> hook);

  // Runs the loop on the calling (main) thread for the rest of the process. `args` are the
  // process arguments; with automation compiled in, "--automation" leaves the first window
  // to the WebDriver session.
  [[noreturn]] void run(AppConfig config, int argc, char** argv);

  // UI thread only, after run() has started.
  base::Status create_window(const std::string& label);
  bool has_window(std::string_view label) const;
  // Installs the menu bar of every window, present and future.
  base::Status set_menu(std::vector<Submenu> menu);

  // UI thread: asks every window whether it may close, as Quit does (a page may ask its user,
  // who may keep it); when all have agreed they close, the exit hooks run and then `then` (a
  // re-run of the process) in place of the process ending. A kept window or a later Quit drops it.
  void quit_then(std::function<void()> then);

  // Thread-safe.
  std::shared_ptr<Emitter> emitter();
  // Runs `fn` on the UI thread after everything posted before it; at once when called there.
  void post(std::function<void()> fn);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether `label` matches `glob` ("*" any run of characters, "?" exactly one).
bool glob_match(std::string_view glob, std::string_view label);
// Whether a window labelled `label` may call the plugin command `command`.
bool is_granted(const std::vector<AccessGrant>& grants, std::string_view label, std::string_view command);
// The rejection text of a plugin command the grants refuse.
std::string refused_text(std::string_view command, std::string_view label);

// Whether a main-frame navigation to `uri` stays inside the application (the app scheme, or
// the development address when one is set).
bool is_app_uri(std::string_view uri, std::string_view dev_url);
// Whether a sub-frame may show `uri` (about:srcdoc, blob:, data:). None of them may stay in
// the main frame.
bool is_inert_frame_uri(std::string_view uri);
// Whether `uri` opens in the system's handler when a user follows it (http, https, mailto).
bool is_external_uri(std::string_view uri);

}  // namespace webview
