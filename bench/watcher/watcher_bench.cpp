// Watcher latency from the last write to "fs://changed", and the time watch_workspace takes on
// a workspace of 10,000 folders beside a 50,000-folder node_modules (which is not watched).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "fswatch/watcher.h"
#include "lib/commands.h"
#include "lib/startup.h"
#include "watcher/watch_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

class Sink : public webview::Emitter {
 public:
  void emit_to(std::string_view, std::string_view event, std::string) override {
    std::lock_guard lock(mutex_);
    if (event == "fs://changed") {
      at_ = Clock::now();
      ++count_;
      cv_.notify_all();
    }
  }
  void emit_all(std::string_view, std::string) override {}
  Clock::time_point wait_next(int seen) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ > seen; });
    return at_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Clock::time_point at_;
  int count_ = 0;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void make_folders(const std::string& base, int outer, int inner) {
  mkdir(base.c_str(), 0755);
  for (int i = 0; i < outer; ++i) {
    std::string a = base + "/d" + std::to_string(i);
    mkdir(a.c_str(), 0755);
    for (int j = 0; j < inner; ++j) mkdir((a + "/e" + std::to_string(j)).c_str(), 0755);
  }
}

}  // namespace

int main() {
  norvi::init_process();
  char tmpl[] = "/tmp/norvi-bench-watch-XXXXXX";
  std::string root = mkdtemp(tmpl);
  auto sink = std::make_shared<Sink>();
  norvi::watcher::WatchManager manager;

  // Latency: one write, then the list.
  if (!norvi::watcher::watch_workspace(manager, sink, "main", root)) return 1;
  std::vector<double> latencies;
  for (int i = 0; i < 15; ++i) {
    int seen = sink->count();
    auto wrote = Clock::now();
    std::ofstream(root + "/file.txt") << i;
    latencies.push_back(ms(sink->wait_next(seen) - wrote));
  }
  manager.remove("main");
  std::sort(latencies.begin(), latencies.end());
  std::printf("watcher latency, last write to event: median %.1f ms, max %.1f ms (quiet period 300 ms)\n",
              latencies[latencies.size() / 2], latencies.back());

  // Set-up on a large workspace: 100 x 99 folders + root folders = 10,000, node_modules 50 x 999.
  make_folders(root + "/src", 100, 99);
  make_folders(root + "/node_modules", 50, 999);
  auto start = Clock::now();
  if (!norvi::watcher::watch_workspace(manager, sink, "main", root)) return 1;
  double setup = ms(Clock::now() - start);
  manager.remove("main");
  auto watcher = fswatch::Watcher::create();
  (void)(*watcher)->add_tree(root, norvi::watcher::is_excluded_segment);
  std::size_t watched = (*watcher)->watched_folders();
  // Reference: listing the same folders with find, node_modules pruned.
  start = Clock::now();
  std::string find = "find " + root + " -name node_modules -prune -o -type d -print > /dev/null";
  if (std::system(find.c_str()) != 0) return 1;
  double find_ms = ms(Clock::now() - start);
  std::printf("watch_workspace set-up: %.1f ms for %zu watched folders, node_modules (50,000 folders) unwatched; "
              "find -prune over the same: %.1f ms (ratio %.2f)\n",
              setup, watched, find_ms, setup / find_ms);
  std::string rm = "rm -rf " + root;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
