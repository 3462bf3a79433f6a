/*
 * Submitters and workers share one locked queue: jobs are taken in submission order, but with
 * several threads they may finish in another.
 */
#include "webview/worker_pool.h"

#include "webview/ui_queue.h"

namespace webview {

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!started_) {
      started_ = true;
      for (unsigned i = 0; i < size_; ++i) std::thread([this] { work(); }).detach();
    }
  }
  cv_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so a long job blocks neither submitters nor other workers.
    run_guarded("worker job", job);
  }
}

}  // namespace webview
