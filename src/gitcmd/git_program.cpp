#include "gitcmd/git_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "base/read_fd.h"
#include "base/spawn.h"
#include "base/utf8.h"
#include "gitcmd/repo.h"
#include "gitcmd/commit.h"
#include "gitcmd/text_util.h"

extern char** environ;

namespace gitcmd {
namespace {

// Owns the descriptors and spawn objects of one run so every exit path releases them.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

base::Err start_failure(int err) {
  return base::Err("could not run `git` (" + os_error_text(err) + ") — is git installed?");
}

// The sessions of the runs under way, so that the end of the process can take them along: a run
// is in its own session, and nothing else would end one that waits on a silent remote.
std::mutex g_runs_mutex;
std::condition_variable g_runs_changed;
std::map<pid_t, AtExit> g_runs;
bool g_runs_ended = false;

// How long the end of the process lets a run that was asked to end take its lock files away.
constexpr auto kEndGrace = std::chrono::seconds(1);

std::atomic<int> g_stall_limit_ms{120000};
std::atomic<int> g_stall_check_ms{5000};

// A file under /proc of a process that may exit while it is read (the read then fails with
// ESRCH): empty on any error.
std::string read_proc_file(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  if (base::read_to_end(fd, text) != 0) text.clear();
  ::close(fd);
  return text;
}

// What the processes of a session have done so far: CPU time and bytes read and written through
// system calls (network, pipes, files), summed. A run that waits on a silent remote adds
// nothing to it; a long pack or delta computation adds CPU time.
unsigned long long session_activity(pid_t session) {
  unsigned long long total = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::string stat = read_proc_file(dir + "/stat");
    // The fields after the command name, which sits in parentheses and may hold anything.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, pgrp = 0, sid = 0;
    fields >> state >> ppid >> pgrp >> sid;
    if (sid != session) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;  // tty_nr … cmajflt
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    total += utime + stime;
    std::istringstream io(read_proc_file(dir + "/io"));
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
      if (key == "rchar:" || key == "wchar:") total += value;
  }
  ::closedir(proc);
  return total;
}

// Reads both pipes to their end together, so a child that fills one while we wait on the
// other cannot stall. A run whose session shows no activity at all for the stall limit is
// killed; returns whether that happened.
// With `exit_fd` (a pidfd, the pipes then -1), waits for the leader to exit instead.
bool drain(pid_t session, int out_fd, int err_fd, int exit_fd, std::string& out, std::string& err) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0) + (exit_fd >= 0);
  char buf[65536];
  const int limit_ms = g_stall_limit_ms.load();
  const int check_ms = g_stall_check_ms.load();
  using Clock = std::chrono::steady_clock;
  auto next_check = Clock::now() + std::chrono::milliseconds(check_ms);
  auto last_change = Clock::now();
  unsigned long long activity = session_activity(session);
  while (open_count > 0) {
    int wait_ms = static_cast<int>(
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next_check - Clock::now()).count()));
    int n = ::poll(fds, 3, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (Clock::now() >= next_check) {
      next_check = Clock::now() + std::chrono::milliseconds(check_ms);
      unsigned long long now_activity = session_activity(session);
      if (now_activity != activity) {
        activity = now_activity;
        last_change = Clock::now();
      } else if (Clock::now() - last_change >= std::chrono::milliseconds(limit_ms)) {
        ::kill(-session, SIGKILL);  // the session leader's group: git and the helpers it started
        return true;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      fds[2].fd = -1;
      --open_count;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return false;
}

}  // namespace

std::string combine_program_output(const std::string& out, const std::string& err) {
  std::string a = trim_unicode_white_space(base::lossy_utf8(out));
  std::string b = trim_unicode_white_space(base::lossy_utf8(err));
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\n" + b;
}

base::Result<GitProgramResult> run_git_cli(const std::string& folder, const std::vector<std::string>& args,
                                           AtExit at_exit) {
  BASE_TRY(raw, run_git_raw(folder, args, at_exit));
  GitProgramResult result;
  result.success = raw.success;
  result.output = combine_program_output(raw.out, raw.err);
  return result;
}

namespace {

// The whole of a file in memory that a child wrote to.
std::string written(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) == 0 && base::read_to_end(fd, text) != 0) text.clear();
  return text;
}

// Where one of a run's output streams goes: a pipe ([0] read here, [1] the child's), or a file in
// memory that both ends name. False with errno set when it cannot be made.
bool open_output(bool to_memory, int fds[2]) {
  if (!to_memory) return ::pipe2(fds, O_CLOEXEC) == 0;
  fds[0] = fds[1] = ::memfd_create("git-output", MFD_CLOEXEC);
  return fds[0] >= 0;
}

}  // namespace

base::Result<GitProgramOutput> run_git_raw(const std::string& folder, const std::vector<std::string>& args,
                                           AtExit at_exit) {
  std::vector<std::string> argv_store = {"git", "-C", folder};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  // A run that writes must not hang on pipes whose reader may be gone before it ends: a late
  // line of output (or a filter's message) would kill it halfway with SIGPIPE.
  const bool to_memory = at_exit == AtExit::finish;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (!open_output(to_memory, out_pipe)) return start_failure(errno);
  Fd out_r{out_pipe[0]}, out_w{to_memory ? -1 : out_pipe[1]};
  if (!open_output(to_memory, err_pipe)) return start_failure(errno);
  Fd err_r{err_pipe[0]}, err_w{to_memory ? -1 : err_pipe[1]};

  base::SpawnOptions spawn;
  spawn.program = "git";
  spawn.args = argv_store;
  spawn.streams[0] = base::kNullStream;
  spawn.streams[1] = out_pipe[1];
  spawn.streams[2] = err_pipe[1];
  spawn.new_session = true;
  pid_t pid = -1;
  {
    // Started and listed at once: the end of the process never misses a run that starts meanwhile.
    std::lock_guard lock(g_runs_mutex);
    if (g_runs_ended) return base::Err("`git` was not run: the application is ending");
    base::Spawned started = base::spawn_process(spawn);
    if (!started.ok()) return start_failure(started.error);
    pid = started.pid;
    g_runs.emplace(pid, at_exit);
  }
  out_w.reset();
  err_w.reset();

  std::string out, err;
  bool stopped;
  if (to_memory) {
    // Without a pidfd (an old kernel) the wait below is a plain one, with no stall check.
    Fd exited{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    stopped = drain(pid, -1, -1, exited.fd, out, err);
    out = written(out_r.fd);
    err = written(err_r.fd);
  } else {
    stopped = drain(pid, out_r.fd, err_r.fd, -1, out, err);
  }
  {
    // Off the list before the leader is reaped: its number may then be used again.
    std::lock_guard lock(g_runs_mutex);
    g_runs.erase(pid);
  }
  g_runs_changed.notify_all();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  if (stopped) {
    int seconds = (g_stall_limit_ms.load() + 999) / 1000;
    return base::Err("`git " + (args.empty() ? std::string() : args[0]) + "` was stopped: nothing happened for " +
                     std::to_string(seconds) + " seconds (no data from the remote, no work) — check your connection and try again");
  }
  GitProgramOutput result;
  result.success = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

void end_git_programs() {
  auto cut_runs = [](int signal) {
    bool any = false;
    for (const auto& [session, at_exit] : g_runs)
      if (at_exit == AtExit::cut) {
        ::kill(-session, signal);
        any = true;
      }
    return any;
  };
  std::unique_lock lock(g_runs_mutex);
  g_runs_ended = true;
  // Asked first: git takes away the lock files of the references it was updating.
  if (!cut_runs(SIGTERM)) return;
  if (g_runs_changed.wait_for(lock, kEndGrace, [&] {
        return std::none_of(g_runs.begin(), g_runs.end(), [](const auto& run) { return run.second == AtExit::cut; });
      }))
    return;
  cut_runs(SIGKILL);
}

void allow_git_programs_again_for_tests() {
  std::lock_guard lock(g_runs_mutex);
  g_runs_ended = false;
}

std::pair<int, int> set_git_stall_limit_for_tests(int limit_ms, int check_ms) {
  return {g_stall_limit_ms.exchange(limit_ms), g_stall_check_ms.exchange(check_ms)};
}

}  // namespace gitcmd
