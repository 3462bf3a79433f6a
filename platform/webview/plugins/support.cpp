/*
 * Turns a plugin call's JSON into an argument reader, sends JSON replies, and runs posted tasks
 * one by one on a detached thread. The worker and that thread share one heap block guarded by its
 * mutex. The thread starts with the first post, sleeps while the queue is empty, and ends once the
 * worker is destroyed and the queue is drained.
 */
#include "webview/plugins/support.h"

#include <thread>

namespace webview::plugins {

jsonargs::Args call_args(std::string_view command, const PluginCall& call) {
  // Null arguments become an empty object, so a call without arguments is read like one whose keys
  // are all absent.
  return jsonargs::Args(std::string(command), call.args.is_null() ? nlohmann::json::object() : call.args);
}

base::Result<std::optional<bool>> optional_flag(const jsonargs::Args& args, std::string_view key) {
  BASE_TRY(raw, args.optional_raw(key));
  if (!raw) return std::optional<bool>();
  auto b = jsonargs::read_bool(*raw);
  if (!b) return args.fail(key, b.error());
  return std::optional<bool>(*b);
}

void resolve_json(const std::shared_ptr<Responder>& responder, const nlohmann::json& value) {
  responder->resolve(jsonargs::dump(value));
}

SerialWorker::SerialWorker() : shared_(std::make_shared<Shared>()) {}

// Does not join: it sets closing under the lock and wakes the thread, which still runs what is
// queued.
SerialWorker::~SerialWorker() {
  std::lock_guard lock(shared_->mutex);
  shared_->closing = true;
  shared_->wake.notify_all();
}

void SerialWorker::post(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  shared_->tasks.push_back(std::move(task));
  if (!shared_->running) {
    // Set under the lock, so a second post cannot start a second thread and break the order.
    shared_->running = true;
    // The thread holds the shared queue, not the worker: it may outlive its owner.
    std::thread([shared = shared_] {
      std::unique_lock lock(shared->mutex);
      for (;;) {
        shared->wake.wait(lock, [&] { return shared->closing || !shared->tasks.empty(); });
        if (shared->tasks.empty()) break;  // closing and drained
        auto task = std::move(shared->tasks.front());
        shared->tasks.pop_front();
        // Unlocked while the task runs, so post and the destructor need not wait for it and a task
        // may itself post.
        lock.unlock();
        try {
          task();
        } catch (...) {
        }
        // Destroys the task's captures before the lock is taken again, since a captured object's
        // destructor could call back into this worker.
        task = nullptr;
        lock.lock();
      }
      shared->running = false;
    }).detach();
  } else {
    shared_->wake.notify_one();
  }
}

}  // namespace webview::plugins
