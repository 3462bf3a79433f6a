#include "plugin_harness.h"

#include <thread>

namespace plugin_test {

void RecordingResponder::set(bool ok, std::string text) {
  std::lock_guard lock(mutex_);
  ++count_;
  if (answer_.answered) return;
  answer_ = {true, ok, std::move(text)};
  cv_.notify_all();
}

Answer RecordingResponder::wait(std::chrono::seconds limit, const std::function<void()>& pump) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  while (!answer_.answered && std::chrono::steady_clock::now() < deadline) {
    if (pump) {
      lock.unlock();
      pump();
      lock.lock();
    } else {
      cv_.wait_until(lock, deadline);
    }
  }
  return answer_;
}

void RecordingEmitter::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(window_label), std::string(event), nlohmann::json::parse(payload_json)});
}

void RecordingEmitter::emit_all(std::string_view event, std::string payload_json) { emit_to("*", event, payload_json); }

std::vector<RecordingEmitter::Event> RecordingEmitter::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

Answer call(webview::Plugin& plugin, std::string_view command, const nlohmann::json& args,
            std::shared_ptr<webview::Emitter> emitter, const std::function<void()>& pump) {
  auto responder = std::make_shared<RecordingResponder>();
  webview::PluginCall c;
  c.window_label = "main";
  c.args = args;
  c.responder = responder;
  c.emitter = std::move(emitter);
  c.post_ui = [](std::function<void()> fn) { fn(); };
  if (!plugin.handle(command, c)) return {};
  return responder->wait(std::chrono::seconds(60), pump);
}

}  // namespace plugin_test
