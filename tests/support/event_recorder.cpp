/*
 * Collects emitted events into a list that tests can inspect or wait on, and runs commands
 * in-process against it. Both emit calls go through add, which parses the payload, runs the hook,
 * then appends the event and wakes waiters. CommandHost hands the same recorder to each call, so
 * events sent after a call has returned still land in one list.
 */
#include "support/event_recorder.h"

#include "lib/commands.h"
#include "lib/startup.h"

namespace testing_support {

void EventRecorder::emit_to(std::string_view window, std::string_view event, std::string payload) {
  add(std::string(window), event, payload);
}

void EventRecorder::emit_all(std::string_view event, std::string payload) { add("", event, payload); }

void EventRecorder::add(std::string window, std::string_view event, const std::string& payload) {
  RecordedEvent e{std::move(window), std::string(event), nlohmann::json::parse(payload, nullptr, false),
                  std::chrono::steady_clock::now()};
  {
    // The hook has a mutex of its own so that it can call events() while it runs; calling on_event
    // from inside it would deadlock.
    std::lock_guard hook(hook_mutex_);
    if (on_event_) on_event_(e);
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(e));
  cv_.notify_all();
}

void EventRecorder::on_event(std::function<void(const RecordedEvent&)> fn) {
  std::lock_guard hook(hook_mutex_);
  on_event_ = std::move(fn);
}

std::vector<RecordedEvent> EventRecorder::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

// `done` runs with mutex_ held, so it must read the list it is given and not call events().
bool EventRecorder::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                               std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return done(events_); });
}

CommandHost::CommandHost() : recorder_(std::make_shared<EventRecorder>()) {
  norvi::init_process();
  norvi::register_shared_state(state_);
}

CmdReply CommandHost::call(const std::string& command, const nlohmann::json& args, const std::string& window) {
  webview::CallContext ctx;
  ctx.window_label = window;
  ctx.emitter = recorder_;
  ctx.state = &state_;
  ctx.open_channel = [](std::string_view) { return nullptr; };
  return invoke_with(command, args, ctx);
}

}  // namespace testing_support
