#include "pty/pty.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/child_limits.h"
#include "base/spawn.h"
#include "pty/child_state.h"

extern char** environ;

namespace pty {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// What the child reports through the status pipe when it cannot run the program.
enum Stage : int { kControllingTerminal = 1, kChdir = 2, kExec = 3 };
struct ChildFailure {
  int stage;
  int error;
};

// A program name without a slash, looked up in PATH now: in the child only the plain system
// calls may run, so the search cannot happen there.
std::string resolve_program(const std::string& program) {
  std::string found = base::find_program(program);
  return found.empty() ? program : found;
}

[[noreturn]] void child_fail(int status_fd, Stage stage) {
  ChildFailure failure{stage, errno};
  [[maybe_unused]] ssize_t n = write(status_fd, &failure, sizeof failure);
  _exit(127);
}

// What the child is started with; it lives on the parent's stack, which the child shares.
struct ChildArgs {
  int slave;
  int status_fd;
  const char* cwd;
  const char* program;
  char* const* argv;
  char* const* envp;
};

// Runs in the child, which shares the parent's memory until it execs (the parent is suspended
// meanwhile): only async-signal-safe calls from here on, and nothing that allocates.
[[noreturn]] void run_child(int slave, int status_fd, const char* cwd, const char* program, char* const* argv,
                            char* const* envp) {
  // Out of the way of 0, 1 and 2, whatever numbers they had.
  status_fd = fcntl(status_fd, F_DUPFD_CLOEXEC, 10);
  slave = fcntl(slave, F_DUPFD_CLOEXEC, 10);
  if (status_fd < 0 || slave < 0) _exit(127);

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) child_fail(status_fd, kControllingTerminal);
  for (int fd = 0; fd < 3; ++fd)
    if (dup2(slave, fd) < 0) child_fail(status_fd, kControllingTerminal);
  close(slave);
  // Nothing else of the parent's reaches the program; the status pipe closes on exec.
  const unsigned keep = static_cast<unsigned>(status_fd);
  if (syscall(SYS_close_range, 3u, keep - 1, 0u) != 0 || syscall(SYS_close_range, keep + 1, ~0u, 0u) != 0) {
    rlimit lim{};
    int max = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? static_cast<int>(lim.rlim_cur)
                                                                                 : 65536;
    for (int fd = 3; fd < max; ++fd)
      if (fd != status_fd) close(fd);
  }
  if (*cwd && chdir(cwd) != 0) child_fail(status_fd, kChdir);
  base::restore_child_fd_limit();
  execve(program, argv, envp);
  child_fail(status_fd, kExec);
}

int child_entry(void* raw) {
  auto* a = static_cast<ChildArgs*>(raw);
  run_child(a->slave, a->status_fd, a->cwd, a->program, a->argv, a->envp);
}

// The child's own stack while it shares the parent's memory: enough for the steps above.
constexpr std::size_t kChildStack = 64 * 1024;

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

base::Result<Pair> open_pair(Size size) {
  Pair pair;
  pair.master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return base::Err(errno_text(errno));
  if (grantpt(pair.master.get()) != 0 || unlockpt(pair.master.get()) != 0) return base::Err(errno_text(errno));
  // The peer ioctl opens the slave of this very master, with no path lookup to race.
  pair.slave.reset(ioctl(pair.master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave) {
    char name[128];
    if (ptsname_r(pair.master.get(), name, sizeof name) != 0) return base::Err(errno_text(errno));
    pair.slave.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.slave) return base::Err(errno_text(errno));
  }
  BASE_CHECK(resize(pair.master.get(), size));
  return pair;
}

base::Status resize(int master, Size size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (ioctl(master, TIOCSWINSZ, &ws) != 0) return base::Err(errno_text(errno));
  return {};
}

base::Result<std::shared_ptr<Child>> spawn(Pair& pair, const Command& command) {
  if (!pair.slave) return base::Err("the terminal's slave side is already released");
  // Everything the child needs is built before the child exists.
  std::string program = resolve_program(command.program);
  std::vector<std::string> arg_texts{command.program};
  arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    if (!replaced) env_texts.emplace_back(entry);
  }
  for (const auto& [key, value] : command.env) env_texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return base::Err(errno_text(errno));
  Fd status_read(status_pipe[0]), status_write(status_pipe[1]);

  // Copying a large multi-threaded process for each shell costs tens of milliseconds, so the
  // child borrows the parent's memory until it execs, the calling thread waiting meanwhile.
  void* stack = mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return base::Err(errno_text(errno));
  ChildArgs args{pair.slave.get(), status_write.get(), command.cwd.c_str(), program.c_str(), argv.data(), envp.data()};
  // The terminal's number, and a hold on its master side, to find and signal what runs on it
  // later on.
  struct stat slave_stat {};
  if (fstat(pair.slave.get(), &slave_stat) != 0) return base::Err(errno_text(errno));
  Fd terminal(fcntl(pair.master.get(), F_DUPFD_CLOEXEC, 0));
  if (!terminal) return base::Err(errno_text(errno));
  // No handler of the parent may run in the child, on the shared memory, before the child
  // resets them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // The pidfd comes with the process itself, so it can never name another.
  int pidfd = -1;
  pid_t pid = clone(child_entry, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                    &args, &pidfd);
  if (pid < 0 && errno == EINVAL) {
    pidfd = -1;
    pid = clone(child_entry, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  }
  int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  munmap(stack, kChildStack);
  pair.slave.reset();
  status_write.reset();
  if (pid < 0) return base::Err(errno_text(fork_error));

  ChildFailure failure{};
  ssize_t n;
  do {
    n = read(status_read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    if (pidfd >= 0) close(pidfd);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string reason = errno_text(failure.error);
    switch (failure.stage) {
      case kChdir:
        return base::Err("chdir " + command.cwd + ": " + reason);
      case kExec:
        return base::Err("exec " + command.program + ": " + reason);
      default:
        return base::Err("controlling terminal: " + reason);
    }
  }
  return adopt_child(pid, pidfd, terminal.release(), proc_tty_nr(slave_stat.st_rdev));
}

}  // namespace pty
