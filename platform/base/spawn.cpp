#include "base/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/child_limits.h"

extern char** environ;

namespace base {

namespace {

// What the child is started with; it lives on the parent's stack, which the child shares until
// it execs, and the child writes its failure back into it.
struct ChildArgs {
  const char* program;
  char* const* argv;
  const int* streams;
  const char* cwd;
  bool new_session;
  bool new_group;
  volatile int step;
  volatile int error;
};

[[noreturn]] void child_fail(ChildArgs* a, Spawned::Step step) {
  a->error = errno ? errno : EINVAL;
  a->step = step;
  _exit(127);
}

// Only async-signal-safe calls from here on, and nothing that allocates: the parent's memory
// is shared and its other threads hold whatever locks they hold.
int child_entry(void* raw) {
  auto* a = static_cast<ChildArgs*>(raw);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  if (a->new_session) {
    if (setsid() < 0) child_fail(a, Spawned::kStart);
  } else if (a->new_group) {
    if (setpgid(0, 0) != 0) child_fail(a, Spawned::kStart);
  }
  // Out of the way of 0, 1 and 2 first, whatever numbers the caller's descriptors have.
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = a->streams[i];
    if (moved[i] >= 0 && (moved[i] = fcntl(moved[i], F_DUPFD_CLOEXEC, 3)) < 0) child_fail(a, Spawned::kStreams);
  }
  for (int i = 0; i < 3; ++i) {
    int fd = moved[i];
    if (fd == kInheritStream) continue;
    if (fd == kNullStream) {
      fd = open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) child_fail(a, Spawned::kStreams);
    }
    if (dup2(fd, i) < 0) child_fail(a, Spawned::kStreams);
  }
  if (*a->cwd && chdir(a->cwd) != 0) child_fail(a, Spawned::kChdir);
  restore_child_fd_limit();
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(a->program, a->argv, environ);
  child_fail(a, Spawned::kExec);
}

constexpr std::size_t kChildStack = 64 * 1024;

}  // namespace

std::string find_program(const std::string& program) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

Spawned spawn_process(const SpawnOptions& options) {
  Spawned out;
  // Everything the child needs is built before the child exists.
  std::string program = find_program(options.program);
  if (program.empty()) {
    out.step = Spawned::kFind;
    out.error = ENOENT;
    return out;
  }
  std::vector<std::string> texts = options.args;
  if (texts.empty()) texts.push_back(options.program);
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  ChildArgs args{program.c_str(), argv.data(), options.streams, options.cwd.c_str(),
                 options.new_session, options.new_group, Spawned::kStart, 0};

  // Copying a large multi-threaded process for each child costs tens of milliseconds, so the
  // child borrows the parent's memory until it execs, the calling thread waiting meanwhile.
  void* stack = mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    out.error = errno;
    return out;
  }
  // No handler of the parent may run in the child, on the shared memory, before the child
  // resets them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = clone(child_entry, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  munmap(stack, kChildStack);
  if (pid < 0) {
    out.error = clone_error;
    return out;
  }
  out.pid = pid;
  if (args.error != 0) {
    // The child has exited already; its status is collected here so no zombie stays.
    out.error = args.error;
    out.step = static_cast<Spawned::Step>(args.step);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.pid = -1;
  }
  return out;
}

}  // namespace base
