#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <sodium.h>

#include "webview/app_impl.h"
#include "webview/ui_queue.h"

namespace webview {

namespace {

App::Impl* g_app = nullptr;

class QueueEmitter : public Emitter {
 public:
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    UiQueue::instance().post([label = std::string(label), event = std::string(event), payload = std::move(payload)] {
      if (auto* app = current_app()) app->emit_to(label, event, payload);
    });
  }
  void emit_all(std::string_view event, std::string payload) override {
    UiQueue::instance().post([event = std::string(event), payload = std::move(payload)] {
      if (auto* app = current_app()) app->emit_all(event, payload);
    });
  }
};

void set_window_icon(std::string_view png) {
  if (png.empty()) return;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  GError* raw = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &raw) &&
            gdk_pixbuf_loader_close(loader.get(), &raw);
  GErrorPtr error(raw);
  if (ok) gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// --- window signals -------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  gboolean keep = FALSE;
  run_guarded("close request", [&] {
    auto* app = current_app();
    Window* w = app ? app->find_by_id(GPOINTER_TO_SIZE(data)) : nullptr;
    if (!w || w->page_dead) return;  // a crashed page cannot answer: let the window go
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_app_uri(uri, app->config.dev_url)) return;  // nor can a page without the bridge
    keep = TRUE;
    app->ask_page_to_close(*w);
  });
  return keep;
}

void destroy_window(uint64_t id) {
  auto* app = current_app();
  if (Window* w = app ? app->find_by_id(id) : nullptr) gtk_widget_destroy(GTK_WIDGET(w->window));
}

// How long a page may take to show that it is there before its window closes without it.
constexpr guint kPageAnswerMs = 5000;

struct CloseProbe {
  uint64_t window_id;
  uint64_t probe;
};

// The answer of a probe script that asks the page whether anything in it handles an event.
bool page_listens(GObject* view, GAsyncResult* result) {
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
  GErrorPtr error(raw);
  return !error && value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

// The page answered whether anything in it handles close requests.
void on_close_probe_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseProbe> probe(static_cast<CloseProbe*>(data));
  bool listening = page_listens(view, result);
  run_guarded("close request", [&] {
    auto* app = current_app();
    Window* w = app ? app->find_by_id(probe->window_id) : nullptr;
    if (!w || w->close_probe != probe->probe) return;  // timed out, or asked again since
    w->close_probe = 0;
    if (!listening) return destroy_window(w->id);
    WindowEvent event{WindowEventKind::CloseRequested, w->label};
    app->dispatch_window_event(event);
    if (!event.prevent_close) destroy_window(w->id);
  });
}

void notify_focus(gpointer data, WindowEventKind kind) {
  run_guarded("focus", [&] {
    auto* app = current_app();
    if (Window* w = app ? app->find_by_id(GPOINTER_TO_SIZE(data)) : nullptr) {
      WindowEvent event{kind, w->label};
      app->dispatch_window_event(event);
    }
  });
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  notify_focus(data, WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  notify_focus(data, WindowEventKind::Unfocused);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (auto* app = current_app()) {
    if (Window* w = app->find_by_id(GPOINTER_TO_SIZE(data))) {
      w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
      w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    }
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* app = current_app();
  if (!app) return;
  auto it = std::find_if(app->windows.begin(), app->windows.end(),
                         [&](const auto& entry) { return entry.second->id == GPOINTER_TO_SIZE(data); });
  if (it == app->windows.end()) return;
  if (it->second->drag.leave_source) g_source_remove(it->second->drag.leave_source);
  WindowEvent event{WindowEventKind::Destroyed, it->second->label};
  uint64_t id = it->second->id;
  it->second->life->end();
  app->windows.erase(it);
  app->dispatch_window_event(event);
  // The last window takes the process with it.
  if (app->windows.empty()) app->exit(0);
  if (app->quit.active)
    UiQueue::instance().post_later([id] {
      if (auto* a = current_app()) a->forget_for_quit(id);
    });
}

// The page's title-bar drag starts from the press that the page is reacting to.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (auto* app = current_app()) {
    if (Window* w = app->find_by_id(GPOINTER_TO_SIZE(data))) {
      if (event->type == GDK_BUTTON_PRESS)
        w->last_press = {true, event->button, event->x_root, event->y_root, event->time};
    }
  }
  return FALSE;
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (auto* app = current_app()) {
    if (Window* w = app->find_by_id(GPOINTER_TO_SIZE(data))) {
      w->page_dead = true;
      std::fprintf(stderr, "norvi: the page of window \"%s\" ended (%d)\n", w->label.c_str(), static_cast<int>(reason));
    }
  }
  return FALSE;
}

// The page closing itself (window.close()) or a WebDriver session closing its windows.
void on_view_close(WebKitWebView*, gpointer data) {
  UiQueue::instance().post_later([id = GPOINTER_TO_SIZE(data)] {
    auto* app = current_app();
    if (Window* w = app ? app->find_by_id(id) : nullptr) gtk_widget_destroy(GTK_WIDGET(w->window));
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  run_guarded("page load", [&] {
    auto* app = current_app();
    Window* w = app ? app->find_by_id(GPOINTER_TO_SIZE(data)) : nullptr;
    if (!w) return;
    ++w->page_generation;
    w->page_dead = false;
    w->close_probe = 0;
    if (w->page_generation > 1) {
      WindowEvent loaded{WindowEventKind::PageLoaded, w->label};
      app->dispatch_window_event(loaded);
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && is_app_uri(uri, app->config.dev_url)) {
      w->restores = 0;
      return;
    }
    // The navigation policy cannot tell the main frame from a sub-frame for inert documents
    // (about:srcdoc): whatever else got into the main frame, the app page takes its place again.
    if (w->restores++ >= 3) return;
    std::fprintf(stderr, "norvi: window \"%s\" left the app page for %s; loading it again\n", w->label.c_str(),
                 uri ? uri : "nothing");
    UiQueue::instance().post_later([id = w->id] {
      auto* a = current_app();
      if (Window* x = a ? a->find_by_id(id) : nullptr) webkit_web_view_load_uri(x->view, a->start_uri().c_str());
    });
  });
}

// --- automation -----------------------------------------------------------------------------

#ifdef WEBVIEW_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  WebKitWebView* view = nullptr;
  run_guarded("automation window", [&] {
    auto* app = current_app();
    std::string label = "main";
    for (int n = 2; app->find(label); ++n) label = "window-" + std::to_string(n);
    if (!app->create_window(label, &view)) view = nullptr;
  });
  return view;
}

void start_automation(WebKitAutomationSession* session) {
  auto* app = current_app();
  if (!app) return;
  app->automation_session = session;
  AppInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), app->config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(app->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  run_guarded("automation", [&] { start_automation(session); });
}
#endif

gboolean on_ready(gpointer) {
  run_guarded("start", [] {
    auto* app = current_app();
    // A WebDriver session asks for its own first window.
    if (!app->automation_mode) {
      if (auto made = app->create_window("main", nullptr); !made) {
        std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
        std::fflush(stderr);
        _exit(1);
      }
    }
    if (app->setup_hook) {
      base::Status status = app->setup_hook(*app->app);
      if (!status) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", status.error().c_str());
        std::fflush(stderr);
        _exit(1);
      }
    }
  });
  return G_SOURCE_REMOVE;
}

// Link hints that have the engine reach a host ahead of any load: no content policy covers
// them, so a previewed file could tell someone that it was opened, and where. The app's own
// page never uses them; refused in the engine, they hold whatever markup a document is.
void refuse_connection_hints(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool preconnect_found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "LinkPreconnect" || id == "LinkPreconnectEarlyHints" || id == "LinkDNSPrefetch" || id == "LinkPrefetch") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      preconnect_found = preconnect_found || id == "LinkPreconnect";
    }
  }
  webkit_feature_list_unref(features);
  if (!preconnect_found) std::fprintf(stderr, "norvi: this WebKit cannot turn link preconnect hints off\n");
}

}  // namespace

App::Impl* current_app() { return g_app; }

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  hex.pop_back();
  return hex;
}

MenuItem MenuItem::custom(std::string id, std::string text, std::string shortcut, bool bind) {
  MenuItem item;
  item.kind = Kind::Custom;
  item.id = std::move(id);
  item.text = std::move(text);
  item.shortcut = std::move(shortcut);
  item.bind_shortcut = bind;
  return item;
}

MenuItem MenuItem::standard_item(StandardItem which, std::string text, std::string shortcut, bool bind) {
  MenuItem item;
  item.kind = Kind::Standard;
  item.standard = which;
  item.text = std::move(text);
  item.shortcut = std::move(shortcut);
  item.bind_shortcut = bind;
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

App::App() : impl_(std::make_unique<Impl>()) {
  impl_->app = this;
  impl_->emitter = std::make_shared<QueueEmitter>();
  g_app = impl_.get();
}

App::~App() {
  if (g_app == impl_.get()) g_app = nullptr;
}

void App::add_plugin(std::unique_ptr<Plugin> plugin) { impl_->plugins.push_back(std::move(plugin)); }
void App::set_dispatcher(Dispatcher dispatcher) { impl_->dispatcher = std::move(dispatcher); }
StateRegistry& App::state() { return impl_->state; }
void App::on_setup(std::function<base::Status(App&)> hook) { impl_->setup_hook = std::move(hook); }
void App::on_window_event(std::function<void(App&, WindowEvent&)> handler) {
  impl_->window_handlers.push_back(std::move(handler));
}
void App::on_menu_event(std::function<void(App&, std::string_view)> handler) {
  impl_->menu_handlers.push_back(std::move(handler));
}
void App::on_exit(std::function<void(App&)> hook) { impl_->exit_hooks.push_back(std::move(hook)); }
void App::quit_then(std::function<void()> then) { impl_->request_quit_then(std::move(then)); }
std::shared_ptr<Emitter> App::emitter() { return impl_->emitter; }
void App::post(std::function<void()> fn) { UiQueue::instance().post(std::move(fn)); }

base::Status App::create_window(const std::string& label) { return impl_->create_window(label, nullptr); }
bool App::has_window(std::string_view label) const { return impl_->windows.count(label) != 0; }

base::Status App::set_menu(std::vector<Submenu> menu) {
  impl_->menu = std::move(menu);
  impl_->menu_set = true;
  for (auto& [label, w] : impl_->windows) {
    if (auto status = impl_->build_menubar(*w); !status) return status;
  }
  return {};
}

void App::run(AppConfig config, int argc, char** argv) {
  Impl& impl = *impl_;
  impl.config = std::move(config);
#ifdef WEBVIEW_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) impl.automation_mode = true;
#endif
  UiQueue::instance().bind_ui_thread();
  g_set_prgname(impl.config.product_name.c_str());
  g_set_application_name(impl.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Failed to setup app: cannot open the display\n");
    _exit(1);
  }
  // F10 would otherwise open the menu bar instead of reaching the page and its terminals.
  g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", nullptr);
  // The page is dark: the menu bar, native dialogs and the controls GTK draws for it follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  set_window_icon(impl.config.window_icon_png);

  impl.key = random_hex(32);
  impl.receiver = "__norvi_rx_" + random_hex(16);
  impl.context.reset(webkit_web_context_new());
  // Pages come from the app scheme and are never revisited through history: WebKit keeps no
  // page cache and no memory cache of dead resources for them.
  webkit_web_context_set_cache_model(impl.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  impl.register_app_scheme();
#ifdef WEBVIEW_AUTOMATION
  if (impl.automation_mode) {
    webkit_web_context_set_automation_allowed(impl.context.get(), TRUE);
    g_signal_connect(impl.context.get(), "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif
  g_idle_add(on_ready, nullptr);
  gtk_main();
  impl.exit(0);
}

void App::Impl::exit(int code) {
  // The hooks may wait (work that must not be cut): the closed windows leave the screen first.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  for (auto& hook : exit_hooks) run_guarded("exit hook", [&] { hook(*app); });
  if (auto then = std::exchange(after_exit, nullptr)) run_guarded("restart", then);
  _exit(code);
}

Window* App::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Window* App::Impl::find_by_id(uint64_t id) {
  for (auto& [label, w] : windows)
    if (w->id == id) return w.get();
  return nullptr;
}

void App::Impl::dispatch_window_event(WindowEvent& event) {
  for (auto& handler : window_handlers) run_guarded("window event handler", [&] { handler(*app, event); });
}

std::string App::Impl::start_uri() const {
#ifdef WEBVIEW_AUTOMATION
  if (std::getenv("NORVI_TEST_BARE_PAGE")) return "app://main" + std::string(kBarePagePath);
#endif
  return config.dev_url.empty() ? "app://main/" + config.start_page : config.dev_url;
}

// A close request goes to the page only while the page is there to answer it: something in it
// must handle close requests, and it must say so within a few seconds. Otherwise (a blank or
// broken page, a page stuck in a script) the window closes without it.
void App::Impl::ask_page_to_close(Window& w) {
  if (w.close_probe != 0) return;  // still waiting for the page; the timer decides
  static uint64_t next_probe = 1;
  uint64_t probe = next_probe++;
  w.close_probe = probe;
  std::string script = "window." + receiver + ".h(\"app://close-requested\")";
  webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_close_probe_answer, new CloseProbe{w.id, probe});
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPageAnswerMs,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<CloseProbe*>(data);
        run_guarded("close request", [&] {
          auto* a = current_app();
          Window* x = a ? a->find_by_id(p->window_id) : nullptr;
          if (!x || x->close_probe != p->probe) return;
          std::fprintf(stderr, "norvi: the page of window \"%s\" did not answer a close request; closing it\n",
                       x->label.c_str());
          destroy_window(x->id);
        });
        return G_SOURCE_REMOVE;
      },
      new CloseProbe{w.id, probe}, [](gpointer data) { delete static_cast<CloseProbe*>(data); });
}

struct QuitProbe {
  uint64_t window_id;
  uint64_t probe;
};

// Whether a page can take part in closing: a crashed page or one without the bridge cannot.
bool page_can_answer(App::Impl& app, Window& w) {
  if (w.page_dead) return false;
  const char* uri = webkit_web_view_get_uri(w.view);
  return uri && is_app_uri(uri, app.config.dev_url);
}

void on_quit_probe_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QuitProbe> probe(static_cast<QuitProbe*>(data));
  bool listening = page_listens(view, result);
  run_guarded("quit", [&] {
    auto* app = current_app();
    if (!app || !app->quit.active || app->quit.probe != probe->probe) return;  // timed out, or asked again
    Window* w = app->find_by_id(probe->window_id);
    if (!w) return;
    app->quit.probe = 0;
    if (!listening) return app->answer_quit(w->id, true);
    // The page answers through its window's "answer_quit" command, once its user has decided.
    // Asked again, a page whose edits are those it already agreed to lose or saved answers at once.
    app->emit_to(w->label, "app://quit-requested", app->quit.rechecking ? R"({"again":true})" : "null");
  });
}

void App::Impl::ask_next_for_quit() {
  if (!quit.active || quit.asking != 0) return;
  for (auto& [label, w] : windows) {
    if (quit.agreed.count(w->id)) continue;
    quit.asking = w->id;
    if (!page_can_answer(*this, *w)) return answer_quit(w->id, true);
    // A page that may ask its user about unsaved edits is brought forward to do it.
    gtk_window_present(w->window);
    static uint64_t next_probe = 1;
    quit.probe = next_probe++;
    std::string script = "window." + receiver + ".h(\"app://quit-requested\")";
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_quit_probe_answer, new QuitProbe{w->id, quit.probe});
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kPageAnswerMs,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<QuitProbe*>(data);
          run_guarded("quit", [&] {
            auto* a = current_app();
            if (!a || !a->quit.active || a->quit.probe != p->probe) return;
            std::fprintf(stderr, "norvi: the page of a window did not answer Quit; it closes with the others\n");
            a->quit.probe = 0;
            a->answer_quit(p->window_id, true);
          });
          return G_SOURCE_REMOVE;
        },
        new QuitProbe{w->id, quit.probe}, [](gpointer data) { delete static_cast<QuitProbe*>(data); });
    return;
  }
  // Every window agreed. A user who was asked took time, in which an agreed window may have
  // been edited again: all are asked once more, until a pass asks nobody.
  if (quit.someone_asked) {
    quit.agreed.clear();
    quit.someone_asked = false;
    quit.rechecking = true;
    return ask_next_for_quit();
  }
  // They all close now, and the last one ends the process.
  quit = QuitRound{};
  std::vector<uint64_t> ids;
  for (auto& [label, w] : windows) ids.push_back(w->id);
  for (uint64_t id : ids) destroy_window(id);
}

void App::Impl::answer_quit(uint64_t window_id, bool close, bool asked) {
  if (!quit.active || quit.asking != window_id) return;  // not the question that is open
  quit.asking = 0;
  quit.probe = 0;
  if (asked) quit.someone_asked = true;
  if (!close) {
    // Kept open: nothing closes, and a restart waiting on the round is dropped.
    quit = QuitRound{};
    after_exit = nullptr;
    return;
  }
  quit.agreed.insert(window_id);
  ask_next_for_quit();
}

void App::Impl::forget_for_quit(uint64_t window_id) {
  if (!quit.active) return;
  quit.agreed.erase(window_id);
  if (quit.asking != window_id) return;
  quit.asking = 0;
  quit.probe = 0;
  ask_next_for_quit();
}

void App::Impl::dispatch_menu_event(std::string_view id) {
  for (auto& handler : menu_handlers) run_guarded("menu event handler", [&] { handler(*app, id); });
}

base::Status App::Impl::create_window(const std::string& label, WebKitWebView** view_out) {
  if (find(label)) return base::Err("a window labelled \"" + label + "\" already exists");
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.id = next_window_id++;
  w.label = label;
  gpointer tag = GSIZE_TO_POINTER(w.id);

  w.content.reset(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  refuse_connection_hints(settings.get());
#ifdef WEBVIEW_AUTOMATION
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#endif
  bool automated = automation_session != nullptr;
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                        w.content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                        automated ? TRUE : FALSE, nullptr));
  if (!w.view) return base::Err("cannot create the web view");

  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w.window = GTK_WINDOW(toplevel);
  gtk_window_set_title(w.window, config.window.title.c_str());
  gtk_window_set_default_size(w.window, config.window.width, config.window.height);
  gtk_window_set_resizable(w.window, config.window.resizable);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(toplevel), w.box);
  gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);

  g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), tag);
  g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), tag);
  g_signal_connect(toplevel, "focus-out-event", G_CALLBACK(on_focus_out), tag);
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_window_state), tag);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), tag);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), tag);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), tag);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), tag);
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), tag);

  install_bridge(w);
  install_policies(w);
  install_drop_handling(w);
  install_startup_probe(w);
  windows.emplace(label, std::move(owned));
  if (menu_set) {
    if (auto status = build_menubar(w); !status) {
      gtk_widget_destroy(toplevel);
      return status;
    }
  }

  webkit_web_view_load_uri(w.view, start_uri().c_str());
  gtk_widget_show_all(toplevel);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  if (view_out) *view_out = w.view;
  return {};
}

}  // namespace webview
