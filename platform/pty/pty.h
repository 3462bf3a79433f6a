// Pseudo-terminals and the processes started on them.
//
// open_pair() makes a master/slave pair of a given size; spawn() starts a program on the slave
// as the leader of a new session with the slave as its controlling terminal. Every started
// process is reaped by one process-wide reaper thread through its pidfd as soon as it exits,
// so no exited child stays a zombie and no one here ever waits for "any child".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace pty {

// An owned file descriptor (-1 when empty); closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct Size {
  uint16_t rows = 24;
  uint16_t cols = 80;
};

struct Pair {
  Fd master;
  Fd slave;
};

// A new terminal pair of `size` (pixel sizes 0), both ends close-on-exec; fails with the
// system's reason.
base::Result<Pair> open_pair(Size size);

// Sets the terminal size seen by the programs on it; fails with the system's reason.
base::Status resize(int master, Size size);

struct Command {
  std::string program;            // a path, or a name looked up in PATH
  std::vector<std::string> args;  // after the program's own name
  std::string cwd;                // empty: the caller's
  // Set in the child on top of the inherited environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

class Child;

// Starts `command` on `pair`'s slave and releases the slave. The child gets the slave as
// stdin, stdout, stderr and controlling terminal, default signal dispositions, an empty signal
// mask and no other descriptor. Failures inside the child before the program runs are
// reported here: "chdir {cwd}: {reason}", "exec {program}: {reason}", or
// "controlling terminal: {reason}"; failures of the parent's own steps give the reason alone.
base::Result<std::shared_ptr<Child>> spawn(Pair& pair, const Command& command);

// A process started by spawn(). Thread-safe.
class Child {
 public:
  struct State;
  explicit Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
  pid_t pid() const;
  // True once the process has exited and been reaped.
  bool exited() const;
  // Once exited(): its exit status, or minus the number of the signal that ended it.
  int exit_code() const;
  // Hangs up the terminal the process was started on, as when a terminal closes: SIGHUP and
  // SIGCONT to every process whose controlling terminal it still is (jobs in their own process
  // groups included), and to the process itself unless it has been reaped. That is done soon,
  // on a thread of the library's, since it reads every process of the system. A second later
  // whatever of them still runs is killed (SIGKILL) and `after_grace` runs, on a thread of the
  // library's, whether or not anything was left to kill. A process that left the terminal,
  // or took the pid or session id of one that ended, is never signalled.
  void kill(std::function<void()> after_grace = {});
  // Waits up to `timeout_ms` for the process to exit and be reaped; returns exited().
  bool wait_exited(int timeout_ms) const;
  // Runs `fn` once the process has exited and been reaped, on the thread that reaped it (at
  // once, on the caller's, when that has already happened). It must be short and must not
  // call back into this Child.
  void on_exit(std::function<void()> fn);
  // The processes whose controlling terminal is this process's terminal (none when /proc
  // cannot be read).
  std::vector<pid_t> terminal_members() const;

 private:
  friend void kill_sessions(std::vector<std::pair<std::shared_ptr<Child>, std::function<void()>>>);
  friend void end_sessions_now(const std::vector<std::shared_ptr<Child>>&, std::chrono::milliseconds);
  std::shared_ptr<State> state_;
};

// Child::kill() for many children at once, each with its own grace step.
void kill_sessions(std::vector<std::pair<std::shared_ptr<Child>, std::function<void()>>> sessions);

// Hangs up the terminals of `leaders` at once and waits until no process on them, nor on the
// terminals whose grace period after kill() is still running, is left or `grace` has passed,
// then kills whatever is left. For the end of the process, which cannot wait on a timer.
void end_sessions_now(const std::vector<std::shared_ptr<Child>>& leaders, std::chrono::milliseconds grace);

}  // namespace pty
