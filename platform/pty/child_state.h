// What the reaper and a Child share of one process (internal to the pty library).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "pty/pty.h"

namespace pty {

struct Child::State {
  pid_t pid = -1;
  int pidfd = -1;  // owned; -1 where the system has no pidfds
  // The controlling terminal given to the process: its device number as /proc writes it
  // (`tty_nr`), and a descriptor of its master side (owned), held so that the terminal's
  // number is not handed to another terminal while anything may still be signalled by it.
  int tty_nr = 0;
  int terminal_fd = -1;
  std::mutex mutex;
  std::condition_variable cv;
  bool exited = false;
  int exit_code = 0;
  std::vector<std::function<void()>> on_exit;  // run once, when exited turns true
  ~State();
  // Sends `sig` unless the process has been reaped (its pid may belong to another by then).
  void signal(int sig);
  // Reaps the process if it can be waited for now (`type`/`id` as waitid takes them), records
  // its exit and runs the exit callbacks; false while it has not ended.
  bool reap(idtype_t type, id_t id);
};

// Takes charge of the freshly started `pid` (`pidfd` its pidfd from the start, or -1): it is
// reaped as soon as it exits. `terminal` (owned) is a descriptor of the master side of its
// controlling terminal, whose number is `tty_nr`.
base::Result<std::shared_ptr<Child>> adopt_child(pid_t pid, int pidfd, int terminal, int tty_nr);

// A terminal's device number as /proc writes it.
int proc_tty_nr(dev_t device);

// The exit code of a waited-for process: its exit status, or minus the signal that ended it.
int exit_code_of(const siginfo_t& info);

}  // namespace pty
