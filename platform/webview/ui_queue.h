// The FIFO through which every thread reaches the UI thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace webview {

class UiQueue {
 public:
  static UiQueue& instance();

  // Marks the calling thread as the UI thread (the one running the GTK loop).
  void bind_ui_thread();
  bool on_ui_thread() const;

  // Runs `fn` on the UI thread after everything queued before it; at once when called there.
  void post(std::function<void()> fn);
  // Always queues, even from the UI thread: for work that must not run inside the current
  // signal emission (destroying the window that is answering a call).
  void post_later(std::function<void()> fn);

 private:
  void enqueue(std::function<void()> fn);
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
  std::thread::id ui_thread_;
};

// Runs `fn`, turning an escaping exception into a line on stderr: nothing may unwind through
// a GLib callback.
void run_guarded(const char* where, const std::function<void()>& fn);

}  // namespace webview
