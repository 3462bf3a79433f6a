// Child processes: reaping through pidfds on one process-wide thread, hang-up and kill.
#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The session id of `proc_fd`'s process (an open /proc/<pid> folder), or -1 when it cannot be
// read or the process has already ended (a zombie takes no signal). The command
// name in parentheses may itself hold blanks and parentheses, so the fields are counted from
// the last ")".
pid_t session_of(int proc_fd) {
  int fd = openat(proc_fd, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* end = nullptr;
  for (const char* p = buf; *p; ++p)
    if (*p == ')') end = p;
  char state = 0;
  int sid = -1;
  if (!end || std::sscanf(end + 1, " %c %*d %*d %d", &state, &sid) != 2) return -1;
  return state == 'Z' || state == 'X' ? -1 : sid;
}

// Calls `fn(pid, pidfd)` for every process whose session is one of `sids`. The process is
// pinned first (its pidfd, -1 where the system has none) and its session read after, so a pid
// that was reused meanwhile is never taken for a member.
void for_each_member(const std::vector<pid_t>& sids, const std::function<void(pid_t, int)>& fn) {
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd < 0 && errno == ESRCH) continue;
    int dir = openat(dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    pid_t sid = dir >= 0 ? session_of(dir) : -1;
    if (dir >= 0) close(dir);
    for (pid_t wanted : sids)
      if (sid == wanted) {
        fn(static_cast<pid_t>(pid), pidfd);
        break;
      }
    if (pidfd >= 0) close(pidfd);
  }
  closedir(proc);
}

void signal_sessions(const std::vector<pid_t>& sids, std::initializer_list<int> sigs) {
  for_each_member(sids, [&](pid_t pid, int pidfd) {
    for (int sig : sigs) {
      if (pidfd >= 0)
        syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
      else
        ::kill(pid, sig);
    }
  });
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

  // The sessions hung up whose grace period is still running.
  std::vector<pid_t> pending_sessions() {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> sessions;
    for (auto& [when, kill] : kills_) sessions.push_back(kill.session);
    return sessions;
  }

  void kill_later(pid_t session, std::function<void()> after) {
    {
      std::lock_guard lock(mutex_);
      kills_.emplace(Clock::now() + kKillGrace, Kill{session, std::move(after)});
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
      std::vector<pid_t> sessions;
      for (auto& kill : due) sessions.push_back(kill.session);
      signal_sessions(sessions, {SIGKILL});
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

  void reap(int pidfd) {
    siginfo_t info{};
    int r = waitid(kPidfd, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    if (r == 0 && info.si_pid == 0) return;  // readable but not yet waitable
    std::shared_ptr<Child::State> child;
    {
      std::lock_guard lock(mutex_);
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pidfd, nullptr);
      auto it = children_.find(pidfd);
      if (it == children_.end()) return;
      child = std::move(it->second);
      children_.erase(it);
    }
    child->mark_exited();
  }

  std::mutex mutex_;
  bool started_ = false;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::map<int, std::shared_ptr<Child::State>> children_;  // by pidfd
  struct Kill {
    pid_t session;
    std::function<void()> after;
  };
  std::multimap<Clock::time_point, Kill> kills_;
};

}  // namespace

Child::State::~State() {
  if (pidfd >= 0) close(pidfd);
}

void Child::State::signal(int sig) {
  std::lock_guard lock(mutex);
  if (exited) return;
  if (pidfd >= 0)
    syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  else
    ::kill(pid, sig);
}

void Child::State::mark_exited() {
  std::lock_guard lock(mutex);
  exited = true;
  cv.notify_all();
}

base::Result<std::shared_ptr<Child>> adopt_child(pid_t pid) {
  auto state = std::make_shared<Child::State>();
  state->pid = pid;
  state->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Reaper& reaper = Reaper::get();
  if (!reaper.start() || !reaper.watch(state)) {
    // No pidfds here: one waiting thread for this child alone, still by its own pid.
    try {
      std::thread([state] {
        int status;
        while (waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->mark_exited();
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

pid_t Child::session() const { return state_->pid; }

namespace {

// A session outlives its leader while any job of it runs; its id cannot be handed to another
// process meanwhile, so the id alone names it. One pass over the processes serves every
// session.
void hang_up(std::vector<std::pair<pid_t, std::function<void()>>> sessions) {
  std::vector<pid_t> ids;
  for (auto& [id, after] : sessions) ids.push_back(id);
  if (ids.empty()) return;
  signal_sessions(ids, {SIGHUP, SIGCONT});
  if (Reaper::get().start()) {
    for (auto& [id, after] : sessions) Reaper::get().kill_later(id, std::move(after));
    return;
  }
  signal_sessions(ids, {SIGKILL});
  for (auto& [id, after] : sessions)
    if (after) after();
}

}  // namespace

void Child::kill(std::function<void()> after_grace) { hang_up({{state_->pid, std::move(after_grace)}}); }

void kill_sessions(std::vector<std::pair<std::shared_ptr<Child>, std::function<void()>>> sessions) {
  std::vector<std::pair<pid_t, std::function<void()>>> ids;
  for (auto& [child, after] : sessions) ids.emplace_back(child->session(), std::move(after));
  hang_up(std::move(ids));
}

std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> members;
  for_each_member({sid}, [&](pid_t pid, int) { members.push_back(pid); });
  return members;
}

void end_sessions_now(const std::vector<std::shared_ptr<Child>>& leaders, std::chrono::milliseconds grace) {
  // Sessions hung up earlier whose grace period has not ended would outlive the process too.
  std::vector<pid_t> sessions = Reaper::get().pending_sessions();
  for (const auto& child : leaders) sessions.push_back(child->session());
  if (sessions.empty()) return;
  signal_sessions(sessions, {SIGHUP, SIGCONT});
  auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    bool left = false;
    for_each_member(sessions, [&](pid_t, int) { left = true; });
    if (!left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  signal_sessions(sessions, {SIGKILL});
}

bool Child::wait_exited(int timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->exited; });
}

}  // namespace pty
