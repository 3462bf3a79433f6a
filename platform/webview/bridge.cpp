// The native side of the command bridge: calls from pages, their replies, events and channels.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <thread>

#include <sodium.h>

#include "base/utf8.h"
#include "json/args.h"
#include "webview/app_impl.h"
#include "webview/bridge_script.h"
#include "json/call_args.h"
#include "webview/ui_queue.h"

namespace webview {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string json_text(std::string_view text) { return nlohmann::json(base::lossy_utf8(text)).dump(); }

// Answers one page call through the reply object WebKit handed to the message handler. The
// WebKit objects are touched only on the UI thread; the answer may come from any thread. A call
// whose window closed while its command ran is answered to nobody: the reply is dropped.
class BridgeResponder : public Responder {
 public:
  BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context, const Window& w)
      : state_(std::make_shared<State>()) {
    state_->reply.reset(webkit_script_message_reply_ref(reply));
    state_->context = ref_object(context);
    state_->window_id = w.id;
  }
  ~BridgeResponder() override {
    if (!answered_.exchange(true)) send(state_, "0the command ended without an answer");
    // The last reference to the WebKit objects must go on the UI thread.
    UiQueue::instance().post([state = std::move(state_)]() mutable { state.reset(); });
  }
  void resolve(std::string value_json) override {
    if (answered_.exchange(true)) return;
    send(state_, "1" + (value_json.empty() ? std::string("null") : value_json));
  }
  // A text goes as it is: the page takes it without reading JSON.
  void resolve_text(std::string text) override {
    if (!base::is_valid_utf8(text)) return Responder::resolve_text(std::move(text));
    if (answered_.exchange(true)) return;
    text.insert(0, 1, '2');
    send(state_, std::move(text));
  }
  void reject(std::string error_text) override {
    if (answered_.exchange(true)) return;
    send(state_, "0" + (base::is_valid_utf8(error_text) ? error_text : base::lossy_utf8(error_text)));
  }

 private:
  struct State {
    ScriptReplyPtr reply;
    GObjectPtr<JSCContext> context;
    uint64_t window_id = 0;
  };
  static void send(std::shared_ptr<State> state, std::string text) {
    UiQueue::instance().post([state = std::move(state), text = std::move(text)] {
      auto* app = current_app();
      Window* w = app ? app->find_by_id(state->window_id) : nullptr;
      if (!w) return;
      GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
      GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(state->context.get(), bytes.get()));
      webkit_script_message_reply_return_value(state->reply.get(), value.get());
    });
  }

  std::shared_ptr<State> state_;
  std::atomic<bool> answered_{false};
};

// A text argument must be UTF-8; the JSON writers make nothing else, and anything else is mended
// with replacement characters, as the engine's own decoding of a script did.
GVariant* text_variant(std::string_view text) {
  if (base::is_valid_utf8(text)) return g_variant_new_take_string(g_strndup(text.data(), text.size()));
  std::string mended = base::lossy_utf8(text);
  return g_variant_new_string(mended.c_str());
}

// The arguments of a message to the page's receiver: `first` (a floating value, consumed) and the
// JSON text `payload_json` (empty: null). Held here, since the call that sends them takes no
// floating reference.
GVariantPtr message_args(GVariant* first, const std::string& payload_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "a", first);
  g_variant_builder_add(&args, "{sv}", "p", text_variant(payload_json));
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&args)));
}

// Messages for one channel of one page: a reloaded page never receives a stale call's messages.
class BridgeChannel : public Channel {
 public:
  BridgeChannel(uint64_t window_id, uint64_t generation, uint64_t channel_id)
      : window_id_(window_id), generation_(generation), channel_id_(channel_id) {}
  void send(std::string message_json) override {
    UiQueue::instance().post([window_id = window_id_, generation = generation_, channel_id = channel_id_,
                              message = std::move(message_json)] {
      auto* app = current_app();
      Window* w = app ? app->find_by_id(window_id) : nullptr;
      if (!w || w->page_generation != generation) return;
      app->deliver(*w, 'c', message_args(g_variant_new_double(static_cast<double>(channel_id)), message).get());
    });
  }

 private:
  uint64_t window_id_, generation_, channel_id_;
};

std::function<std::shared_ptr<Channel>(std::string_view)> channel_opener(const Window& w) {
  return [window_id = w.id, generation = w.page_generation](std::string_view ref) -> std::shared_ptr<Channel> {
    if (ref.substr(0, kChannelPrefix.size()) != kChannelPrefix) return nullptr;
    std::string_view digits = ref.substr(kChannelPrefix.size());
    uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return nullptr;
    return std::make_shared<BridgeChannel>(window_id, generation, id);
  };
}

// The framework's own window and app commands.
bool handle_builtin(App::Impl& app, Window& w, std::string_view plugin, std::string_view command,
                    const nlohmann::json& args, Responder& responder) {
  if (plugin == "app") {
    if (command == "version") return responder.resolve(json_text(app.config.version)), true;
    if (command == "name") return responder.resolve(json_text(app.config.product_name)), true;
    if (command == "quit") return responder.resolve("null"), app.request_quit(), true;
    return false;
  }
  if (plugin != "window") return false;
  if (command == "destroy") {
    responder.resolve("null");
    // Not inside the signal emission of the view that is being destroyed.
    UiQueue::instance().post_later([id = w.id] {
      auto* a = current_app();
      if (Window* target = a ? a->find_by_id(id) : nullptr) gtk_widget_destroy(GTK_WIDGET(target->window));
    });
    return true;
  }
  if (command == "answer_quit") {
    jsonargs::Args reader("answer_quit", args);
    auto close = reader.flag("close");
    if (!close) return responder.reject(close.error()), true;
    // Absent from older pages: an answer that does not say it asked is taken as an immediate one.
    bool asked = false;
    if (reader.value().contains("asked")) {
      auto flag = reader.flag("asked");
      if (!flag) return responder.reject(flag.error()), true;
      asked = *flag;
    }
    responder.resolve("null");
    app.answer_quit(w.id, *close, asked);
    return true;
  }
  if (command == "set_title") {
    jsonargs::Args reader("set_title", args);
    auto title = reader.text("title");
    if (!title) return responder.reject(title.error()), true;
    gtk_window_set_title(w.window, title->c_str());
    responder.resolve("null");
    return true;
  }
  if (command == "start_dragging") {
    if (!w.last_press.valid) return responder.reject("no mouse button was pressed on the window"), true;
    gtk_window_begin_move_drag(w.window, static_cast<gint>(w.last_press.button), static_cast<gint>(w.last_press.x_root),
                               static_cast<gint>(w.last_press.y_root), w.last_press.time);
    responder.resolve("null");
    return true;
  }
  return false;
}

#ifdef WEBVIEW_AUTOMATION
// Hooks for the end-to-end tests, compiled only into automation builds: they reach what a
// WebDriver session cannot (the native menu, the close button, the window title).
bool handle_test_hook(App::Impl& app, Window& w, std::string_view op, const nlohmann::json& args,
                      std::shared_ptr<Responder> responder) {
  auto target = [&]() -> Window* {
    if (args.is_object() && args.contains("label") && args["label"].is_string())
      return app.find(args["label"].get<std::string>());
    return &w;
  };
  if (op == "windows") {
    nlohmann::json labels = nlohmann::json::array();
    for (auto& [label, _] : app.windows) labels.push_back(label);
    responder->resolve(labels.dump());
    return true;
  }
  Window* t = target();
  if (!t) return responder->reject("no such window"), true;
  if (op == "title") return responder->resolve(json_text(gtk_window_get_title(t->window))), true;
  if (op == "position") {
    gint x = 0, y = 0;
    gtk_window_get_position(t->window, &x, &y);
    return responder->resolve(nlohmann::json::array({x, y}).dump()), true;
  }
  if (op == "menu_bar_look") {
    // The menu bar as the screen shows it (read back from the X server): mean brightness
    // (0-255) of its pixels. With {"png": path} the pixels are also saved there.
    GtkAllocation bar;
    gtk_widget_get_allocation(t->menubar, &bar);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(t->window));
    if (args.value("screen", false)) {  // the whole screen instead, open menus included
      window = gdk_get_default_root_window();
      bar = {0, 0, gdk_window_get_width(window), gdk_window_get_height(window)};
    }
    if (bar.width <= 0 || bar.height <= 0 || !window) return responder->reject("the menu bar is not shown"), true;
    GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_get_from_window(window, bar.x, bar.y, bar.width, bar.height));
    if (!shot) return responder->reject("the menu bar could not be read from the screen"), true;
    const guchar* data = gdk_pixbuf_read_pixels(shot.get());
    int stride = gdk_pixbuf_get_rowstride(shot.get());
    int channels = gdk_pixbuf_get_n_channels(shot.get());
    double sum = 0;
    for (int y = 0; y < bar.height; ++y)
      for (int x = 0; x < bar.width; ++x) {
        const guchar* px = data + y * stride + x * channels;
        sum += 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
      }
    std::string png = args.value("png", "");
    if (!png.empty()) gdk_pixbuf_save(shot.get(), png.c_str(), "png", nullptr, nullptr);
    return responder->resolve(std::to_string(sum / (static_cast<double>(bar.width) * bar.height))), true;
  }
  if (op == "menu") {
    std::string id = args.value("id", "");
    auto it = t->menu_items.find(id);
    if (it == t->menu_items.end()) return responder->reject("no menu item " + id), true;
    responder->resolve("null");
    UiQueue::instance().post_later([window_id = t->id, id] {
      auto* a = current_app();
      Window* x = a ? a->find_by_id(window_id) : nullptr;
      if (!x) return;
      gtk_window_present(x->window);
      if (auto found = x->menu_items.find(id); found != x->menu_items.end())
        gtk_menu_item_activate(GTK_MENU_ITEM(found->second));
    });
    return true;
  }
  if (op == "menu_items") {
    // What the menu bar shows: every item's text, its shortcut label and whether the shortcut
    // is a real key binding.
    nlohmann::json menus = nlohmann::json::array();
    GListPtr tops(gtk_container_get_children(GTK_CONTAINER(t->menubar)));
    for (GList* top = tops.get(); top; top = top->next) {
      nlohmann::json items = nlohmann::json::array();
      GtkWidget* popup = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data));
      GListPtr entries(gtk_container_get_children(GTK_CONTAINER(popup)));
      for (GList* e = entries.get(); e; e = e->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(e->data)) {
          items.push_back(nullptr);
          continue;
        }
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(e->data));
        guint key = 0;
        GdkModifierType mods{};
        GListPtr closures(gtk_widget_list_accel_closures(GTK_WIDGET(e->data)));
        bool bound = closures != nullptr;
        if (bound) {
          auto same = [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean { return c == data; };
          if (GtkAccelKey* found = gtk_accel_group_find(t->accels.get(), same, closures->data)) {
            key = found->accel_key;
            mods = found->accel_mods;
          }
        } else {
          gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
        }
        GCharPtr shortcut(key ? gtk_accelerator_get_label(key, mods) : nullptr);
        items.push_back({{"text", gtk_menu_item_get_label(GTK_MENU_ITEM(e->data))},
                         {"shortcut", shortcut ? shortcut.get() : ""},
                         {"bound", bound}});
      }
      menus.push_back({{"title", gtk_menu_item_get_label(GTK_MENU_ITEM(top->data))}, {"items", items}});
    }
    responder->resolve(menus.dump());
    return true;
  }
  if (op == "close") {
    responder->resolve("null");
    UiQueue::instance().post_later([window_id = t->id] {
      auto* a = current_app();
      if (Window* x = a ? a->find_by_id(window_id) : nullptr) gtk_window_close(x->window);
    });
    return true;
  }
  if (op == "crash") {
    // A WebDriver session ends when any of its pages crashes, so the tests mark the page dead
    // as the web-process-terminated signal does and keep the process running.
    t->page_dead = true;
    responder->resolve("null");
    return true;
  }
  if (op == "blank") {
    // An app page in which nothing answers: the bridge is there, the front end is not.
    responder->resolve("null");
    webkit_web_view_load_html(t->view, "<!doctype html><title>blank</title>", "app://main/blank.html");
    return true;
  }
  if (op == "channel") {
    // Messages from another thread, then the reply: the page must see them in this order.
    auto channel = channel_opener(w)(args.value("onEvent", ""));
    if (!channel) return responder->reject("no channel"), true;
    int count = args.value("count", 0);
    std::thread([channel, count, responder] {
      run_guarded("test channel", [&] {
        for (int i = 0; i < count; ++i) channel->send(std::to_string(i));
        responder->resolve(std::to_string(count));
      });
    }).detach();
    return true;
  }
  return false;
}
#endif

void route_call(App::Impl& app, Window& w, std::string name, std::string payload, std::optional<jsonargs::TextArgument> text,
                std::shared_ptr<Responder> responder) {
  constexpr std::string_view kPlugin = "plugin:";
#ifdef WEBVIEW_AUTOMATION
  if (name.rfind("__test__|", 0) == 0) {
    nlohmann::json args = nlohmann::json::parse(payload, nullptr, false);
    if (!handle_test_hook(app, w, std::string_view(name).substr(9), args, responder))
      responder->reject("Command " + name + " not found");
    return;
  }
#endif
  if (name.rfind(kPlugin, 0) != 0) {
    CommandCall call{name, std::move(payload), std::move(text), w.label, w.life, responder, channel_opener(w)};
    if (!app.dispatcher || !app.dispatcher(std::move(call))) responder->reject("Command " + name + " not found");
    return;
  }
  if (!is_granted(app.config.grants, w.label, name)) return responder->reject(refused_text(name, w.label));
  std::string_view rest = std::string_view(name).substr(kPlugin.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return responder->reject("Command " + name + " not found");
  std::string_view plugin = rest.substr(0, bar), command = rest.substr(bar + 1);

  jsonargs::Args parsed = jsonargs::parse_call_args(command, payload, std::move(text));
  if (!parsed.parse_error().empty()) return responder->reject(parsed.parse_error());
  const nlohmann::json& args = parsed.value();
  if (handle_builtin(app, w, plugin, command, args, *responder)) return;
  for (auto& p : app.plugins) {
    if (p->name() != plugin) continue;
    PluginCall call;
    call.window_label = w.label;
    call.window = w.window;
    call.args = args;
    call.responder = responder;
    call.emitter = app.emitter;
    call.post_ui = [](std::function<void()> fn) { UiQueue::instance().post(std::move(fn)); };
    if (p->handle(command, call)) return;
  }
  responder->reject("Command " + name + " not found");
}

enum class Piece { Partial, Complete, Refused };

// One piece of a big call: "<call> <index> <count>" and its text, added to the window's assembly.
Piece take_piece(Window& w, std::string_view header, std::string_view text) {
  uint64_t numbers[3] = {};
  const char* p = header.data();
  const char* end = header.data() + header.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, numbers[i]);
    if (ec != std::errc() || (i < 2 && (next == end || *next != ' '))) return w.assembly = {}, Piece::Refused;
    p = next + (i < 2 ? 1 : 0);
  }
  if (p != end) return w.assembly = {}, Piece::Refused;
  auto [call, index, count] = numbers;
  Window::Assembly& a = w.assembly;
  if (index == 0) a = {call, w.page_generation, 0, count, {}};
  if (a.call != call || a.generation != w.page_generation || a.next != index || a.count != count || count < 2) {
    a = {};
    return Piece::Refused;
  }
  a.text.append(text);
  return ++a.next < a.count ? Piece::Partial : Piece::Complete;
}

struct TextCall {
  std::string name;
  std::string payload;
  jsonargs::TextArgument text;
};

// A call with a text sent apart: the command name, the text's argument name as JSON, the other
// arguments as JSON (each ended by a line break), then the text itself.
std::optional<TextCall> split_text_call(std::string_view message) {
  std::size_t name_end = message.find('\n');
  std::size_t key_end = name_end == std::string_view::npos ? name_end : message.find('\n', name_end + 1);
  std::size_t rest_end = key_end == std::string_view::npos ? key_end : message.find('\n', key_end + 1);
  if (rest_end == std::string_view::npos) return std::nullopt;
  nlohmann::json key = nlohmann::json::parse(message.substr(name_end + 1, key_end - name_end - 1), nullptr, false);
  if (!key.is_string()) return std::nullopt;
  return TextCall{std::string(message.substr(0, name_end)), std::string(message.substr(key_end + 1, rest_end - key_end - 1)),
                  jsonargs::TextArgument{key.get<std::string>(), std::string(message.substr(rest_end + 1))}};
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer tag) {
  run_guarded("bridge call", [&] {
    auto* app = current_app();
    Window* w = app ? app->find_by_id(GPOINTER_TO_SIZE(tag)) : nullptr;
    if (!w || !jsc_value_is_string(value)) return;
    // Only the page of the app scheme holds the key; anything else is dropped unanswered.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_app_uri(uri, app->config.dev_url)) return;
    // With its length: a NUL inside the command name must not cut the message short.
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    std::string_view message = data ? std::string_view(data, size) : std::string_view();
    const std::string& key = app->key;
    if (message.size() < key.size() || sodium_memcmp(message.data(), key.data(), key.size()) != 0) return;
    message.remove_prefix(key.size());
    std::size_t newline = message.find('\n');
    if (newline == std::string_view::npos) return;
    auto responder = std::make_shared<BridgeResponder>(reply, jsc_value_get_context(value), *w);
    std::string assembled;
    if (message[0] == '\x01') {
      auto piece = take_piece(*w, message.substr(1, newline - 1), message.substr(newline + 1));
      if (piece == Piece::Refused) return responder->reject("the pieces of a call arrived out of order");
      if (piece == Piece::Partial) return responder->resolve("null");
      assembled = std::move(w->assembly.text);
      w->assembly = {};
      message = assembled;
      newline = message.find('\n');
      if (newline == std::string_view::npos) return responder->reject("the call has no command name");
    }
    // JSON arguments hold no line break, so a plain call has one and a call with a text apart
    // three: a command name that merely starts with "\x02" still takes the plain way.
    if (message[0] == '\x02' && message.find('\n', newline + 1) != std::string_view::npos) {
      auto call = split_text_call(message.substr(1));
      if (!call) return responder->reject("the arguments are not valid JSON");
      return route_call(*app, *w, std::move(call->name), std::move(call->payload), std::move(call->text), responder);
    }
    // A plain call whose name itself starts with one of these marks comes escaped by "\x03".
    std::size_t name_start = message[0] == '\x03' ? 1 : 0;
    route_call(*app, *w, std::string(message.substr(name_start, newline - name_start)),
               std::string(message.substr(newline + 1)), std::nullopt, responder);
  });
  return TRUE;
}

}  // namespace

void App::Impl::install_bridge(Window& w) {
  std::string script = bridge_script(w.label, key, receiver);
  // Only the application's own documents get the bridge (and its key).
  std::vector<std::string> patterns = {"app://main/*"};
  if (!config.dev_url.empty()) {
    std::string origin = config.dev_url.substr(0, config.dev_url.find('/', config.dev_url.find("://") + 3));
    patterns.push_back(origin + "/*");
  }
  std::vector<const char*> allow;
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  UserScriptPtr user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr));
  webkit_user_content_manager_add_script(w.content.get(), user_script.get());
  g_signal_connect(w.content.get(), "script-message-with-reply-received::norvi", G_CALLBACK(on_bridge_message),
                   GSIZE_TO_POINTER(w.id));
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), "norvi", nullptr);
}

void App::Impl::evaluate(Window& w, const std::string& script) {
  if (w.page_dead) return;
  webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A message goes to the page as the arguments of one fixed function body, which the engine
// compiles once, rather than as a script of its own, which it parsed and compiled every time
// (terminal output sends hundreds a second) and whose remains it collected late: under a
// terminal flood the web process grew by hundreds of megabytes. The payload is read with
// JSON.parse, so no part of it is ever run as code.
void App::Impl::deliver(Window& w, char method, GVariant* args) {
  if (w.page_dead) return;
  std::string body = "window." + receiver + "." + method + "(a, p === '' ? null : JSON.parse(p))";
  webkit_web_view_call_async_javascript_function(w.view, body.c_str(), static_cast<gssize>(body.size()), args,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

void App::Impl::emit_to(std::string_view label, std::string_view event, const std::string& payload) {
  if (Window* w = find(label)) deliver(*w, 'e', message_args(text_variant(event), payload).get());
}

void App::Impl::emit_all(std::string_view event, const std::string& payload) {
  GVariantPtr args = message_args(text_variant(event), payload);  // made once for every window
  for (auto& [label, w] : windows) deliver(*w, 'e', args.get());
}

}  // namespace webview
