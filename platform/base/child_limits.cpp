#include "base/child_limits.h"

#include <sys/resource.h>

#include <atomic>

namespace base {

namespace {

// Written once before children exist; read in children, where only plain loads are safe.
rlimit g_started_with{};
std::atomic<bool> g_raised{false};

}  // namespace

void raise_fd_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  rlimit raised = lim;
  raised.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
  g_started_with = lim;
  g_raised = true;
}

void restore_child_fd_limit() {
  if (!g_raised.load(std::memory_order_relaxed)) return;
  // The hard limit as it is now (unchanged since start), the soft one as it was.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = g_started_with.rlim_cur < lim.rlim_max ? g_started_with.rlim_cur : lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace base
