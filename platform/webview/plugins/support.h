// Helpers shared by the plugin modules: argument reading with the framework's rejection texts,
// and one background thread per plugin for work that must stay off the UI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/args.h"
#include "webview/plugin.h"

namespace webview::plugins {

// The call's arguments as the shared argument reader (rejection texts name `command`).
jsonargs::Args call_args(std::string_view command, const PluginCall& call);

// An optional boolean argument: absent and null read as nothing.
base::Result<std::optional<bool>> optional_flag(const jsonargs::Args& args, std::string_view key);

// Resolves with `value` as JSON text (invalid UTF-8 replaced).
void resolve_json(const std::shared_ptr<Responder>& responder, const nlohmann::json& value);

// Runs tasks one after another on a thread of its own, in the order posted. The thread outlives
// the owner when tasks are still queued (it finishes them, then ends); a task's exception is
// caught and dropped, so tasks answer their calls themselves.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  void post(std::function<void()> task);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool closing = false;
    bool running = false;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace webview::plugins
