// Child processes: reaping through pidfds on one process-wide thread, hang-up and kill.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pty/child_state.h"

namespace pty {

namespace {

#ifndef P_PIDFD
constexpr idtype_t kPidfd = static_cast<idtype_t>(3);
#else
constexpr idtype_t kPidfd = P_PIDFD;
#endif

using Clock = std::chrono::steady_clock;
constexpr auto kKillGrace = std::chrono::seconds(1);

// A process's controlling terminal as /proc writes it (0: none, or it has already ended, since a
// zombie takes no signal) and its session.
struct TerminalOf {
  int tty = 0;
  pid_t session = 0;
};

// Reads them from `proc_fd` (an open /proc/<pid> folder). The command name in parentheses may
// itself hold blanks and parentheses, so the fields are counted from the last ")".
TerminalOf terminal_of(int proc_fd) {
  int fd = openat(proc_fd, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return {};
  buf[n] = '\0';
  const char* end = nullptr;
  for (const char* p = buf; *p; ++p)
    if (*p == ')') end = p;
  char state = 0;
  int session = 0;
  int tty = 0;
  if (!end || std::sscanf(end + 1, " %c %*d %*d %d %d", &state, &session, &tty) != 3) return {};
  if (state == 'Z' || state == 'X') return {};
  return {tty, static_cast<pid_t>(session)};
}

// A terminal of ours as the processes on it show it: its number, which is the same in every
// devpts instance (a container's /dev/pts/3 has the number of ours), and the session that holds
// it as its controlling terminal, which tells the two apart: ours is led by the shell started on
// it, and that session id is ours alone while the shell is not reaped.
struct Terminal {
  int tty = 0;
  pid_t session = 0;
  bool operator==(const Terminal&) const = default;
};

// Calls `fn(pid, pidfd)` for every process whose controlling terminal is one of `terminals`.
// The process is pinned first (its pidfd, -1 where the system has none) and its terminal read
// after, so a pid that was reused meanwhile is never taken for a member.
void for_each_on(const std::vector<Terminal>& terminals, const std::function<void(pid_t, int)>& fn) {
  if (terminals.empty()) return;
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0 && errno == ESRCH) continue;
    int dir = openat(dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    TerminalOf of = dir >= 0 ? terminal_of(dir) : TerminalOf{};
    if (dir >= 0) close(dir);
    if (of.tty != 0 && std::find(terminals.begin(), terminals.end(), Terminal{of.tty, of.session}) != terminals.end())
      fn(static_cast<pid_t>(pid), pidfd);
    if (pidfd >= 0) close(pidfd);
  }
  closedir(proc);
}

using StatePtr = std::shared_ptr<Child::State>;

// The terminals of `children` that processes may still hold, each child's state locked until
// the scan is over: a child is not reaped meanwhile, so the session id it stands for cannot be
// handed to another process during the scan. Once a shell is reaped nothing of its session
// holds its terminal any longer (the kernel took it from them when the shell, their leader,
// exited), so its terminal is not looked for at all.
class HeldTerminals {
 public:
  explicit HeldTerminals(const std::vector<StatePtr>& children) {
    std::vector<Child::State*> states;
    for (const auto& child : children) states.push_back(child.get());
    std::sort(states.begin(), states.end());  // one order for every scan
    states.erase(std::unique(states.begin(), states.end()), states.end());
    for (Child::State* state : states) {
      locks_.emplace_back(state->mutex);
      if (!state->exited && state->tty_nr != 0) terminals_.push_back({state->tty_nr, state->pid});
    }
  }
  const std::vector<Terminal>& terminals() const { return terminals_; }

 private:
  std::vector<std::unique_lock<std::mutex>> locks_;
  std::vector<Terminal> terminals_;
};

void for_each_on(const std::vector<StatePtr>& children, const std::function<void(pid_t, int)>& fn) {
  HeldTerminals held(children);
  for_each_on(held.terminals(), fn);
}

// The processes found on a terminal when it was hung up, each pinned by its pidfd: once the
// session's leader is gone the kernel takes the terminal from them, but the grace step must
// still reach those that ignored the hang-up, and a pidfd can never reach another process.
struct Pins {
  std::vector<int> pidfds;
  Pins() = default;
  Pins(const Pins&) = delete;
  Pins& operator=(const Pins&) = delete;
  ~Pins() {
    for (int fd : pidfds) close(fd);
  }
};
using PinsPtr = std::shared_ptr<Pins>;

void send(int pidfd, int sig) { syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0); }

// Signals every process still on the terminals of `children`, each child itself (through its
// own pidfd) unless it has been reaped, and the processes of `pins`: a pid or session id alone
// proves nothing, since both are handed out again once their process is gone. Processes found
// on the terminals are added to `pins` when it is given.
void signal_terminals(const std::vector<StatePtr>& children, std::initializer_list<int> sigs, Pins* pins = nullptr) {
  // Every process is found before any is signalled: once the leader dies of the hang-up the
  // kernel takes the terminal from the rest, and they could no longer be found by it.
  std::vector<std::pair<pid_t, int>> found;
  for_each_on(children, [&](pid_t pid, int pidfd) {
    found.emplace_back(pid, pidfd >= 0 ? fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1);
  });
  for (auto& [pid, pidfd] : found) {
    for (int sig : sigs) {
      if (pidfd >= 0)
        send(pidfd, sig);
      else
        ::kill(pid, sig);
    }
    if (pidfd < 0) continue;
    if (pins)
      pins->pidfds.push_back(pidfd);
    else
      close(pidfd);
  }
  for (const auto& child : children) {
    bool done = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == child->pid; });
    if (done) continue;
    for (int sig : sigs) child->signal(sig);
  }
}

void signal_pinned(const std::vector<PinsPtr>& pins, int sig) {
  for (const auto& p : pins)
    for (int fd : p->pidfds) send(fd, sig);
}

// A pidfd turns readable once its process has ended.
bool pinned_alive(const std::vector<PinsPtr>& pins) {
  for (const auto& p : pins)
    for (int fd : p->pidfds) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 0) == 0) return true;
    }
  return false;
}

bool anything_left(const std::vector<StatePtr>& children, const std::vector<PinsPtr>& pins) {
  bool left = pinned_alive(pins);
  for_each_on(children, [&](pid_t, int) { left = true; });
  for (const auto& child : children) {
    std::lock_guard lock(child->mutex);
    left = left || !child->exited;
  }
  return left;
}

// One thread for every child of the process: it waits on the children's pidfds and reaps each
// as it exits, and sends the SIGKILL of a hang-up that was not obeyed.
class Reaper {
 public:
  static Reaper& get() {
    static Reaper* reaper = new Reaper();  // lives as long as the process; never torn down
    return *reaper;
  }

  // Starts the thread on first use; false when the system refuses.
  bool start() {
    std::lock_guard lock(mutex_);
    if (started_) return true;
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || wake_fd_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      return false;
    }
    started_ = true;
    return true;
  }

  bool watch(const std::shared_ptr<Child::State>& child) {
    if (child->pidfd < 0) return false;
    std::lock_guard lock(mutex_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = child->pidfd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, child->pidfd, &ev) != 0) return false;
    children_[child->pidfd] = child;
    return true;
  }

  // The children to hang up or hung up whose grace period is still running, and what was
  // found on their terminals.
  void pending(std::vector<StatePtr>& children, std::vector<PinsPtr>& pins) {
    std::lock_guard hanging(hanging_);  // a hang-up under way is waited for: its pins count
    std::lock_guard lock(mutex_);
    for (auto& [child, after] : hang_ups_) children.push_back(child);
    for (auto& [when, kill] : kills_) {
      children.push_back(kill.child);
      pins.push_back(kill.pins);
    }
  }

  // Hangs up the terminals of `children` on this thread, soon: finding what is on them means
  // reading every process of the system, too slow for the caller's thread when the sessions
  // or the processes are many.
  void hang_up_soon(std::vector<std::pair<StatePtr, std::function<void()>>> children) {
    {
      std::lock_guard lock(mutex_);
      for (auto& child : children) hang_ups_.push_back(std::move(child));
    }
    wake();
  }

  void kill_later(StatePtr child, PinsPtr pins, std::function<void()> after) {
    {
      std::lock_guard lock(mutex_);
      kills_.emplace(Clock::now() + kKillGrace, Kill{std::move(child), std::move(pins), std::move(after)});
    }
    wake();
  }

  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }

 private:
  void run() {
    for (;;) {
      int timeout = -1;
      {
        std::lock_guard lock(mutex_);
        if (!kills_.empty()) {
          auto left = std::chrono::ceil<std::chrono::milliseconds>(kills_.begin()->first - Clock::now()).count();
          timeout = static_cast<int>(std::max<long long>(left, 0));
        }
      }
      epoll_event events[16];
      int n = epoll_wait(epoll_fd_, events, 16, timeout);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_fd_) {
          uint64_t count;
          [[maybe_unused]] ssize_t r = read(wake_fd_, &count, sizeof count);
        } else {
          reap(events[i].data.fd);
        }
      }
      hang_up_waiting();
      std::vector<Kill> due;
      {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        while (!kills_.empty() && kills_.begin()->first <= now) {
          due.push_back(std::move(kills_.begin()->second));
          kills_.erase(kills_.begin());
        }
      }
      if (due.empty()) continue;
      std::vector<StatePtr> children;
      std::vector<PinsPtr> pins;
      for (auto& kill : due) {
        children.push_back(kill.child);
        pins.push_back(kill.pins);
      }
      signal_terminals(children, {SIGKILL});
      signal_pinned(pins, SIGKILL);
      for (auto& kill : due) {
        if (kill.after) {
          try {
            kill.after();
          } catch (...) {
          }
        }
      }
    }
  }

  // One pass over the processes for every terminal waiting to be hung up; their grace periods
  // start together. They stay among the waiting until their grace period is set, so that
  // pending() never misses them.
  void hang_up_waiting() {
    std::lock_guard hanging(hanging_);
    std::vector<StatePtr> children;
    {
      std::lock_guard lock(mutex_);
      for (auto& [child, after] : hang_ups_) children.push_back(child);
    }
    if (children.empty()) return;
    auto pins = std::make_shared<Pins>();
    signal_terminals(children, {SIGHUP, SIGCONT}, pins.get());
    std::lock_guard lock(mutex_);
    auto done = hang_ups_.begin() + static_cast<std::ptrdiff_t>(children.size());  // later ones were appended
    for (auto it = hang_ups_.begin(); it != done; ++it)
      kills_.emplace(Clock::now() + kKillGrace, Kill{std::move(it->first), pins, std::move(it->second)});
    hang_ups_.erase(hang_ups_.begin(), done);
  }

  void reap(int pidfd) {
    std::shared_ptr<Child::State> child;
    {
      std::lock_guard lock(mutex_);
      auto it = children_.find(pidfd);
      if (it == children_.end()) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pidfd, nullptr);
        return;
      }
      child = it->second;
    }
    if (!child->reap(kPidfd, static_cast<id_t>(pidfd))) return;  // readable but not yet waitable
    std::lock_guard lock(mutex_);
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pidfd, nullptr);
    children_.erase(pidfd);
  }

  std::mutex mutex_;
  bool started_ = false;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::map<int, std::shared_ptr<Child::State>> children_;  // by pidfd
  struct Kill {
    StatePtr child;
    PinsPtr pins;
    std::function<void()> after;
  };
  std::multimap<Clock::time_point, Kill> kills_;
  std::vector<std::pair<StatePtr, std::function<void()>>> hang_ups_;  // not yet hung up
  std::mutex hanging_;  // held while hang_ups_ are hung up; taken before mutex_
};

}  // namespace

int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return -info.si_status;
  return info.si_status;
}

Child::State::~State() {
  if (pidfd >= 0) close(pidfd);
  if (terminal_fd >= 0) close(terminal_fd);
}

void Child::State::signal(int sig) {
  std::lock_guard lock(mutex);
  if (exited) return;
  if (pidfd >= 0)
    syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  else
    ::kill(pid, sig);
}

bool Child::State::reap(idtype_t type, id_t id) {
  std::vector<std::function<void()>> callbacks;
  {
    // Reaped only with the state locked: while a scan holds it, the pid and the session id of
    // the process stay its own.
    std::lock_guard lock(mutex);
    if (exited) return true;
    siginfo_t info{};
    int r;
    while ((r = waitid(type, id, &info, WEXITED | WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0 && info.si_pid == 0) return false;
    exited = true;
    exit_code = r == 0 ? exit_code_of(info) : 0;
    callbacks.swap(on_exit);
    cv.notify_all();
  }
  for (auto& fn : callbacks) {
    try {
      fn();
    } catch (...) {
    }
  }
  return true;
}

int proc_tty_nr(dev_t device) {
  unsigned maj = major(device), min = minor(device);
  return static_cast<int>((min & 0xffu) | (maj << 8) | ((min & ~0xffu) << 12));
}

base::Result<std::shared_ptr<Child>> adopt_child(pid_t pid, int pidfd, int terminal, int tty_nr) {
  auto state = std::make_shared<Child::State>();
  state->pid = pid;
  state->terminal_fd = terminal;
  state->tty_nr = tty_nr;
  // The child is not reaped before this point, so its pid cannot have been reused yet.
  state->pidfd = pidfd >= 0 ? pidfd : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Reaper& reaper = Reaper::get();
  if (!reaper.start() || !reaper.watch(state)) {
    // No pidfds here: one waiting thread for this child alone, still by its own pid.
    try {
      std::thread([state] {
        // Waits without reaping; the reaping itself takes the state's lock.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        while (!state->reap(P_PID, static_cast<id_t>(state->pid))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }).detach();
    } catch (...) {
      return base::Err("cannot start a thread to wait for the child");
    }
  }
  return std::make_shared<Child>(std::move(state));
}

pid_t Child::pid() const { return state_->pid; }

bool Child::exited() const {
  std::lock_guard lock(state_->mutex);
  return state_->exited;
}

int Child::exit_code() const {
  std::lock_guard lock(state_->mutex);
  return state_->exit_code;
}

namespace {

// One pass over the processes serves every terminal.
void hang_up(std::vector<std::pair<StatePtr, std::function<void()>>> children) {
  if (children.empty()) return;
  if (Reaper::get().start()) return Reaper::get().hang_up_soon(std::move(children));
  // No thread to wait on: hung up and killed at once.
  std::vector<StatePtr> states;
  for (auto& [child, after] : children) states.push_back(child);
  Pins pins;
  signal_terminals(states, {SIGHUP, SIGCONT}, &pins);
  signal_terminals(states, {SIGKILL});
  for (int fd : pins.pidfds) send(fd, SIGKILL);
  for (auto& [child, after] : children)
    if (after) after();
}

}  // namespace

void Child::kill(std::function<void()> after_grace) { hang_up({{state_, std::move(after_grace)}}); }

void kill_sessions(std::vector<std::pair<std::shared_ptr<Child>, std::function<void()>>> sessions) {
  std::vector<std::pair<StatePtr, std::function<void()>>> children;
  for (auto& [child, after] : sessions) children.emplace_back(child->state_, std::move(after));
  hang_up(std::move(children));
}

std::vector<pid_t> Child::terminal_members() const {
  std::vector<pid_t> members;
  for_each_on({state_}, [&](pid_t pid, int) { members.push_back(pid); });
  return members;
}

void end_sessions_now(const std::vector<std::shared_ptr<Child>>& leaders, std::chrono::milliseconds grace) {
  // Terminals hung up earlier whose grace period has not ended would outlive the process too.
  std::vector<StatePtr> children;
  std::vector<PinsPtr> pins;
  Reaper::get().pending(children, pins);
  for (const auto& child : leaders) children.push_back(child->state_);
  if (children.empty()) return;
  pins.push_back(std::make_shared<Pins>());
  signal_terminals(children, {SIGHUP, SIGCONT}, pins.back().get());
  auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    if (!anything_left(children, pins)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  signal_terminals(children, {SIGKILL});
  signal_pinned(pins, SIGKILL);
}

void Child::on_exit(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->exited) {
      state_->on_exit.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

bool Child::wait_exited(int timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->exited; });
}

}  // namespace pty
