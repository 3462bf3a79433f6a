// Child processes: reaping through pidfds on one process-wide thread, hang-up and kill.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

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

  void kill_later(const std::shared_ptr<Child::State>& child) {
    {
      std::lock_guard lock(mutex_);
      kills_.emplace(Clock::now() + kKillGrace, child);
    }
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
      std::vector<std::weak_ptr<Child::State>> due;
      {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        while (!kills_.empty() && kills_.begin()->first <= now) {
          due.push_back(kills_.begin()->second);
          kills_.erase(kills_.begin());
        }
      }
      for (auto& weak : due)
        if (auto child = weak.lock()) child->signal(SIGKILL);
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
  std::multimap<Clock::time_point, std::weak_ptr<Child::State>> kills_;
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

void Child::kill() {
  if (exited()) return;
  state_->signal(SIGHUP);
  if (Reaper::get().start()) Reaper::get().kill_later(state_);
}

bool Child::wait_exited(int timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->exited; });
}

}  // namespace pty
