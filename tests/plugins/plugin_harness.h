// Calling a plugin command the way the framework does, and waiting for its answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/plugin.h"

namespace plugin_test {

// The answer of one call: resolved with JSON text, or rejected with an error text.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string text;
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

class RecordingResponder : public webview::Responder {
 public:
  void resolve(std::string value_json) override { set(true, std::move(value_json)); }
  void reject(std::string error_text) override { set(false, std::move(error_text)); }
  // Waits up to `limit` for the answer; `pump` runs while waiting (a GTK loop iteration).
  Answer wait(std::chrono::seconds limit, const std::function<void()>& pump = {});
  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void set(bool ok, std::string text);
  std::mutex mutex_;
  std::condition_variable cv_;
  Answer answer_;
  int count_ = 0;
};

class RecordingEmitter : public webview::Emitter {
 public:
  struct Event {
    std::string window, name;
    nlohmann::json payload;
  };
  void emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  void emit_all(std::string_view event, std::string payload_json) override;
  std::vector<Event> events();

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Handles `command` with `args` as window "main" and waits for the answer. A command the plugin
// does not know answers {answered: false}.
Answer call(webview::Plugin& plugin, std::string_view command, const nlohmann::json& args,
            std::shared_ptr<webview::Emitter> emitter = nullptr, const std::function<void()>& pump = {});

}  // namespace plugin_test
