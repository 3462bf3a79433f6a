// A small pool of threads for work that must stay off the UI thread (serving assets).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace webview {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) : size_(threads) {}
  // Threads start with the first job and run until the process ends.
  void submit(std::function<void()> job);

 private:
  void work();

  unsigned size_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

}  // namespace webview
