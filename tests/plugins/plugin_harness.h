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

// A background program started with argv and env, stopped (by its id) when destroyed.
class Daemon {
 public:
  // `input` is written to the program's standard input, which is then closed; its output goes
  // to `log`.
  Daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
         const std::string& input = "");
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

 private:
  int pid_ = -1;
};

// Whether this process is a child started by run_in_child.
bool in_child();
// Runs one disabled test of this executable in a child process with `env` added (for settings
// read once per process, such as the session bus or the display); fails the calling test when
// the child's test fails.
void run_in_child(const std::string& test_name, const std::vector<std::string>& env);
// The path of an installed program, or "" when it is not installed.
std::string find_program(const std::string& name);

}  // namespace plugin_test
