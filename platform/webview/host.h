// The narrow face of the web-view framework that command code may see: events, per-call
// channels and managed state. Nothing here touches GTK, so the same command code runs inside
// the application and inside the headless runner.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

namespace webview {

// Sends events to pages. Thread-safe; never waits for a page. Events of one sender thread
// arrive in the order sent.
class Emitter {
 public:
  virtual ~Emitter() = default;
  // `payload_json` is the event payload as JSON text, serialised once by the caller.
  virtual void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) = 0;
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
};

// A per-call stream of messages to the page that created it. Thread-safe; messages arrive in
// the order sent and before the reply of the call that carried the channel.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(std::string message_json) = 0;
};

// The one-shot answer to a call: resolve with JSON text, or reject with an error text.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string value_json) = 0;
  virtual void reject(std::string error_text) = 0;
  // A value that is one text (a file's content): a responder that can hand it over as it is
  // does so; the others send it as a JSON string.
  virtual void resolve_text(std::string text) {
    resolve(nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

// At most one value per type, registered before the event loop starts and kept until the
// process ends. Registering a type twice stops the process.
class StateRegistry {
 public:
  template <class T>
  void manage(std::string_view type_path, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(value));
    if (!inserted) {
      std::fprintf(stderr, "state for type '%.*s' is already being managed\n",
                   static_cast<int>(type_path.size()), type_path.data());
      std::abort();
    }
  }
  // The registered value; stops the process when the type was never registered (a wiring fault).
  template <class T>
  T& get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) {
      std::fprintf(stderr, "state not managed for type '%s'\n", typeid(T).name());
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// Whether one window still exists, readable from any thread. It ends, for good, on the UI thread
// before the window's Destroyed event is handled: work that registers something for a window
// checks it under the same lock as the Destroyed handler's clean-up takes, and so either sees
// the window gone or is cleaned up after.
class WindowLife {
 public:
  bool open() const { return open_.load(); }
  void end() { open_.store(false); }

 private:
  std::atomic<bool> open_{true};
};

// What a command call sees of the framework.
struct CallContext {
  std::string window_label;                 // label of the calling window
  std::shared_ptr<Emitter> emitter;         // lives as long as the process
  StateRegistry* state = nullptr;
  // Opens the channel that a page passed as an argument (its reference text); nullptr when
  // the reference names no channel.
  std::function<std::shared_ptr<Channel>(std::string_view reference)> open_channel;
  // The calling window's life; none (a headless caller) stands for a window that stays open.
  std::shared_ptr<const WindowLife> window_life;
  bool window_open() const { return !window_life || window_life->open(); }
};

}  // namespace webview
