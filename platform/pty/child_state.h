// What the reaper and a Child share of one process (internal to the pty library).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>

#include "pty/pty.h"

namespace pty {

struct Child::State {
  pid_t pid = -1;
  int pidfd = -1;  // owned; -1 where the system has no pidfds
  std::mutex mutex;
  std::condition_variable cv;
  bool exited = false;
  ~State();
  // Sends `sig` unless the process has been reaped (its pid may belong to another by then).
  void signal(int sig);
  void mark_exited();
};

// Takes charge of the freshly forked `pid`: it is reaped as soon as it exits.
base::Result<std::shared_ptr<Child>> adopt_child(pid_t pid);

}  // namespace pty
