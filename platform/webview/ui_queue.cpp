#include "webview/ui_queue.h"

#include <cstdio>
#include <exception>

#include <glib.h>

namespace webview {

UiQueue& UiQueue::instance() {
  static UiQueue* queue = new UiQueue();  // lives until _exit; never destroyed under a worker
  return *queue;
}

void UiQueue::bind_ui_thread() {
  std::lock_guard lock(mutex_);
  ui_thread_ = std::this_thread::get_id();
}

bool UiQueue::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

void UiQueue::post(std::function<void()> fn) {
  if (on_ui_thread()) {
    run_guarded("posted work", fn);
    return;
  }
  enqueue(std::move(fn));
}

void UiQueue::post_later(std::function<void()> fn) { enqueue(std::move(fn)); }

void UiQueue::enqueue(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(fn));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  // One drain per burst keeps the order: a GLib source per item would not promise it. An idle
  // source (not g_main_context_invoke) so that a post_later from the UI thread waits its turn.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
}

int UiQueue::drain(void* self) {
  auto* queue = static_cast<UiQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->items_);
    queue->scheduled_ = false;
  }
  for (auto& fn : batch) run_guarded("posted work", fn);
  return G_SOURCE_REMOVE;
}

void run_guarded(const char* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvi: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "norvi: %s failed\n", where);
  }
}

}  // namespace webview
