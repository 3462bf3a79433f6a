// In-process command calls whose events are recorded, for suites that test what a command
// sends later from its own threads (watchers, terminals).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixture.h"
#include "webview/host.h"

namespace testing_support {

struct RecordedEvent {
  std::string window;  // empty for an event sent to every window
  std::string name;
  nlohmann::json payload;
  std::chrono::steady_clock::time_point at;
};

class EventRecorder : public webview::Emitter {
 public:
  void emit_to(std::string_view window, std::string_view event, std::string payload) override;
  void emit_all(std::string_view event, std::string payload) override;
  std::vector<RecordedEvent> events();
  // Waits until `done` holds for the events so far, at most `limit`; returns whether it held.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs `fn` for each event before it is recorded, on the sending thread, as a page would
  // react to it. Once this returns, an earlier function is no longer running nor called again.
  void on_event(std::function<void(const RecordedEvent&)> fn);

 private:
  void add(std::string window, std::string_view event, const std::string& payload);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::mutex hook_mutex_;
  std::function<void(const RecordedEvent&)> on_event_;
};

// The real command table with fresh shared state and a recording emitter.
class CommandHost {
 public:
  CommandHost();
  CmdReply call(const std::string& command, const nlohmann::json& args, const std::string& window = "main");
  EventRecorder& recorder() { return *recorder_; }
  webview::StateRegistry& state() { return state_; }

 private:
  webview::StateRegistry state_;
  std::shared_ptr<EventRecorder> recorder_;
};

}  // namespace testing_support
