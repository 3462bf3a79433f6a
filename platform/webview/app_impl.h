// The framework's private state, shared by its GTK source files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "webview/gobject_ptr.h"
#include "webview/webview.h"
#include "webview/worker_pool.h"

namespace webview {

struct Window {
  uint64_t id = 0;  // unique for the life of the process; labels are reused
  std::string label;
  std::shared_ptr<WindowLife> life = std::make_shared<WindowLife>();
  GtkWindow* window = nullptr;  // owned by GTK as a toplevel
  WebKitWebView* view = nullptr;  // child of `window`
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GObjectPtr<GtkAccelGroup> accels;
  GObjectPtr<WebKitUserContentManager> content;
  // Menu items by id (custom) or by "std:<n>" (standard), for the test hook.
  std::map<std::string, GtkWidget*> menu_items;
  uint64_t page_generation = 0;  // bumped at every committed load; stale channels stay silent
  bool page_dead = false;
  // A big call arriving in pieces (posted together, so nothing else comes between them).
  struct Assembly {
    uint64_t call = 0, generation = 0;
    std::size_t next = 0, count = 0;
    std::string text;
  } assembly;
  uint64_t close_probe = 0;  // the close request the page has been asked about; 0 when none
  int restores = 0;  // app page loads put back in a row after something else took the main frame
  bool fullscreen = false;
  bool maximized = false;
  struct Press {
    bool valid = false;
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
  struct Drag {
    bool entered = false;
    bool dropping = false;
    guint leave_source = 0;  // pending "drag-leave": GTK sends a leave just before each drop
    int x = 0, y = 0;
  } drag;
};

struct App::Impl {
  App* app = nullptr;
  AppConfig config;
  std::vector<std::unique_ptr<Plugin>> plugins;
  Dispatcher dispatcher;
  StateRegistry state;
  std::function<base::Status(App&)> setup_hook;
  std::vector<std::function<void(App&, WindowEvent&)>> window_handlers;
  std::vector<std::function<void(App&, std::string_view)>> menu_handlers;
  std::vector<std::function<void(App&)>> exit_hooks;
  // Set while a restart waits for the windows to close: runs after the exit hooks in place of
  // ending the process.
  std::function<void()> after_exit;
  std::vector<Submenu> menu;
  bool menu_set = false;
  // A Quit under way: the windows are asked one at a time whether they may close (each page
  // asks about its own unsaved edits), and they close together once every one has agreed; a
  // window kept open ends the round with all of them still open.
  struct QuitRound {
    bool active = false;
    uint64_t asking = 0;  // the window whose page has the question
    uint64_t probe = 0;   // waiting to learn whether that page can answer; 0 once it has it
    std::set<uint64_t> agreed;
    // Whether a page of this pass put the question to its user: the others may have been edited
    // while it waited, so every window is asked again before any closes.
    bool someone_asked = false;
    bool rechecking = false;  // a pass that follows one where a user was asked
  } quit;

  GObjectPtr<WebKitWebContext> context;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  uint64_t next_window_id = 1;
  std::shared_ptr<Emitter> emitter;
  WorkerPool asset_pool{3};

  // Bridge secrets, fixed for the life of the process.
  std::string key;          // carried by every call
  std::string receiver;     // name of the page-side receiver of events, channels and drops

  bool automation_mode = false;  // started by a WebDriver session ("--automation")
  WebKitAutomationSession* automation_session = nullptr;  // owned by the context

  std::string start_uri() const;
  Window* find(std::string_view label);
  Window* find_by_id(uint64_t id);
  base::Status create_window(const std::string& label, WebKitWebView** view_out);

  // menu.cpp
  base::Status build_menubar(Window& w);
  // bridge.cpp
  void install_bridge(Window& w);
  void evaluate(Window& w, const std::string& script);
  // Calls the page's receiver method `method` with `args`, made by message_args().
  void deliver(Window& w, char method, GVariant* args);
  void emit_to(std::string_view label, std::string_view event, const std::string& payload);
  void emit_all(std::string_view event, const std::string& payload);
  // navigation.cpp
  void install_policies(Window& w);
  // scheme.cpp
  void register_app_scheme();
  // dragdrop.cpp
  void install_drop_handling(Window& w);
  // startup_probe.cpp (automation builds)
  void install_startup_probe(Window& w);

  void dispatch_window_event(WindowEvent& event);
  void ask_page_to_close(Window& w);
  void dispatch_menu_event(std::string_view id);
  // Runs the exit hooks, then `after_exit` when a restart is pending, then ends the process
  // with `code`.
  [[noreturn]] void exit(int code);
  // menu.cpp: Quit starts a round (`quit`): each page in turn saves or asks about its unsaved
  // edits and answers; all windows close once every one has agreed, none when one is kept.
  // An explicit Quit drops a restart waiting on the round.
  void request_quit();
  // The same, but once all have closed the process is re-run through `then`.
  void request_quit_then(std::function<void()> then);
  // app.cpp: the next window of the round is asked, or all close when none is left to ask.
  void ask_next_for_quit();
  // The page of `window_id` answered the round's question (or cannot answer: `close` true);
  // `asked` when its user was asked to decide.
  void answer_quit(uint64_t window_id, bool close, bool asked = false);
  // A window of the round went away by itself.
  void forget_for_quit(uint64_t window_id);
};

#ifdef WEBVIEW_AUTOMATION
// With NORVI_TEST_BARE_PAGE set, windows show this minimal page instead of the app's: the
// reference of the start-up benchmark.
inline constexpr std::string_view kBarePagePath = "/__bare__.html";
#endif

// The single App of the process (the framework is a process-wide singleton in GTK anyway).
App::Impl* current_app();

// A random hex text of `bytes` random bytes (libsodium).
std::string random_hex(std::size_t bytes);

}  // namespace webview
