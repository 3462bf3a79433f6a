// The pseudo-terminal library: what a child gets, how failures are reported, reaping.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/child_limits.h"
#include "base/read_fd.h"
#include "base/spawn.h"
#include "pty/pty.h"

namespace {

using namespace std::chrono_literals;

// Everything the child writes until its terminal is hung up, within a bound.
std::string read_all(pty::Fd& master) {
  std::string out;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master.get(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

struct Outcome {
  std::string output;
  std::shared_ptr<pty::Child> child;
};

Outcome run(const std::vector<std::string>& args, pty::Size size = {}) {
  auto pair = pty::open_pair(size);
  EXPECT_TRUE(pair) << pair.error();
  pty::Command cmd{"/bin/sh", {"-c"}, "/", {{"NORVI_TEST", "yes"}}};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto child = pty::spawn(*pair, cmd);
  EXPECT_TRUE(child) << child.error();
  EXPECT_FALSE(pair->slave);  // released after the start
  Outcome r;
  r.output = read_all(pair->master);
  r.child = *child;
  return r;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Pty, ChildRunsInItsOwnSessionOnTheTerminal) {
  Outcome r = run({"test -t 0 && test -t 1 && echo tty; "
               "read _ _ _ _ _ sid _ < /proc/$$/stat; [ \"$sid\" = \"$$\" ] && echo leader; "
               "echo \"cwd=$(pwd) env=$NORVI_TEST size=$(stty size)\""},
              pty::Size{33, 91});
  EXPECT_NE(r.output.find("tty"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("leader"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cwd=/ env=yes size=33 91"), std::string::npos) << r.output;
}

TEST(Pty, ChildGetsNoOtherDescriptorsAndDefaultSignals) {
  int leaked = fcntl(0, F_DUPFD, 77);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 77);
  signal(SIGUSR1, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  Outcome r = run({"ls /proc/self/fd | tr '\\n' ' '; echo; grep -E '^Sig(Ign|Blk)' /proc/self/status"});
  signal(SIGUSR1, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  close(leaked);
  // ls's own listing descriptor is 3; nothing of the parent's.
  EXPECT_NE(r.output.find("0 1 2 3 \r\n"), std::string::npos) << r.output;
  // Signals 32 and 33 belong to the C library, which refuses to change them; a parent that
  // ignores them passes that on whatever the child does, so only the others are checked.
  auto mask = [&](const std::string& field) -> unsigned long long {
    auto at = r.output.find(field + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(r.output.substr(at + field.size() + 2, 16), nullptr, 16) & ~0x180000000ull;
  };
  EXPECT_EQ(mask("SigBlk"), 0u) << r.output;
  EXPECT_EQ(mask("SigIgn"), 0u) << r.output;
}

TEST(Pty, StartFailuresAreReportedByTheParent) {
  struct Case {
    pty::Command cmd;
    std::string error;
  } cases[] = {
      {{"/nonexistent/prog", {}, "/", {}}, "exec /nonexistent/prog: No such file or directory"},
      {{"/bin/sh", {}, "/nonexistent/dir", {}}, "chdir /nonexistent/dir: No such file or directory"},
      {{"/etc/passwd", {}, "/", {}}, "exec /etc/passwd: Permission denied"},
  };
  for (auto& c : cases) {
    auto pair = pty::open_pair({});
    ASSERT_TRUE(pair);
    auto child = pty::spawn(*pair, c.cmd);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), c.error);
  }
}

TEST(Pty, ExitedChildIsReapedWithItsExitCode) {
  Outcome r = run({"exit 3"});
  ASSERT_TRUE(r.child->wait_exited(5000));
  EXPECT_TRUE(gone(r.child->pid()));
  EXPECT_EQ(r.child->exit_code(), 3);
  r = run({"kill -9 $$"});
  ASSERT_TRUE(r.child->wait_exited(5000));
  EXPECT_EQ(r.child->exit_code(), -9);
}

// What waits for a child's exit is told once, after it has been reaped, whether it began
// waiting before the exit or after.
TEST(Pty, ExitCallbacksRunOnceAfterTheReaping) {
  auto pair = pty::open_pair({});
  ASSERT_TRUE(pair);
  auto child = pty::spawn(*pair, pty::Command{"/bin/sh", {"-c", "read x; exit 5"}, "/", {}});
  ASSERT_TRUE(child);
  std::promise<std::pair<bool, int>> early;
  std::atomic<int> calls{0};
  (*child)->on_exit([&, c = *child] {
    if (calls++ == 0) early.set_value({c->exited(), c->exit_code()});
  });
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(write(pair->master.get(), "\n", 1), 1);
  auto got = early.get_future();
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(got.get(), std::make_pair(true, 5));
  int late = 0;
  (*child)->on_exit([&] { ++late; });
  EXPECT_EQ(late, 1);  // already reaped: at once
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 1);
}

TEST(Pty, KillHangsUpAndThenKills) {
  for (std::string script : {"sleep 60", "trap '' HUP; while :; do sleep 1; done"}) {
    auto pair = pty::open_pair({});
    auto child = pty::spawn(*pair, pty::Command{"/bin/sh", {"-c", script}, "/", {}});
    ASSERT_TRUE(child);
    std::this_thread::sleep_for(100ms);  // let the trap be set
    (*child)->kill();
    EXPECT_TRUE((*child)->wait_exited(5000)) << script;
    EXPECT_TRUE(gone((*child)->pid())) << script;
  }
}

// A shell with a job in a process group of its own (job control on) that ignores the hang-up.
struct WithJob {
  pty::Pair pair;
  std::shared_ptr<pty::Child> child;
  pid_t job = -1;
};

WithJob start_with_job() {
  WithJob s;
  auto pair = pty::open_pair({});
  EXPECT_TRUE(pair);
  if (!pair) return s;
  s.pair = std::move(*pair);
  auto child = pty::spawn(s.pair, pty::Command{"/bin/sh",
                                               {"-c", "set -m; sh -c 'trap \"\" HUP; exec sleep 60' & echo \"<$!>\"; wait"},
                                               "/",
                                               {}});
  EXPECT_TRUE(child);
  if (!child) return s;
  s.child = *child;
  std::string out;
  char buf[256];
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (out.find('>') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{s.pair.master.get(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(s.pair.master.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  auto at = out.find('<');
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos) return s;
  s.job = std::stoi(out.substr(at + 1));
  EXPECT_NE(getpgid(s.job), s.child->pid());
  std::this_thread::sleep_for(100ms);  // let the job ignore the hang-up
  return s;
}

void expect_ended(const WithJob& s) {
  EXPECT_TRUE(s.child->wait_exited(5000));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!s.child->terminal_members().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(s.child->terminal_members().empty());
  while (!gone(s.job) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone(s.job));
}

TEST(Pty, KillEndsEveryProcessOfTheSessionThenRunsTheGraceStep) {
  WithJob s = start_with_job();
  ASSERT_GT(s.job, 0);
  std::promise<void> graced;
  s.child->kill([&] { graced.set_value(); });
  ASSERT_EQ(graced.get_future().wait_for(5s), std::future_status::ready);
  expect_ended(s);
}

// Many sessions ended at once (a window closing): every one is hung up, its job killed after
// the grace period, and its own grace step runs once. Ended at once for the end of the process
// right after, while the hang-ups may still wait their turn, they all end all the same.
TEST(Pty, KillSessionsEndsEverySessionAndRunsEachGraceStepOnce) {
  for (bool then_end_now : {false, true}) {
    SCOPED_TRACE(then_end_now ? "then ended now" : "killed");
    std::vector<WithJob> sessions;
    for (int i = 0; i < 4; ++i) sessions.push_back(start_with_job());
    for (auto& s : sessions) ASSERT_GT(s.job, 0);
    std::vector<std::shared_ptr<std::atomic<int>>> graced;
    std::vector<std::pair<std::shared_ptr<pty::Child>, std::function<void()>>> ending;
    for (auto& s : sessions) {
      graced.push_back(std::make_shared<std::atomic<int>>(0));
      ending.emplace_back(s.child, [g = graced.back()] { ++*g; });
    }
    pty::kill_sessions(std::move(ending));
    if (then_end_now) {
      pty::end_sessions_now({}, 300ms);
      // Killed by now, not a second later by the grace steps.
      auto until = std::chrono::steady_clock::now() + 600ms;
      // (Dead: whoever adopted the job may take a while to reap it.)
      auto dead = [](pid_t pid) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* f = std::fopen(path, "r");
        if (!f) return true;
        char buf[512] = {};
        std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        const char* end = std::strrchr(buf, ')');
        return n == 0 || (end && (end[2] == 'Z' || end[2] == 'X'));
      };
      for (auto& s : sessions) {
        while (!dead(s.job) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(dead(s.job));
      }
    }
    for (auto& s : sessions) expect_ended(s);
    std::this_thread::sleep_for(1500ms);  // past every grace step
    for (auto& g : graced) EXPECT_EQ(g->load(), 1);
  }
}

TEST(Pty, EndSessionsNowWaitsForHangUpsThenKills) {
  std::vector<std::shared_ptr<pty::Child>> leaders;
  std::vector<pty::Pair> pairs;
  for (std::string script : {"sleep 60", "trap '' HUP; exec sleep 60"}) {
    pairs.push_back(std::move(*pty::open_pair({})));
    auto child = pty::spawn(pairs.back(), pty::Command{"/bin/sh", {"-c", script}, "/", {}});
    ASSERT_TRUE(child);
    leaders.push_back(*child);
  }
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  pty::end_sessions_now(leaders, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (auto& c : leaders) EXPECT_TRUE(c->wait_exited(5000));
}

TEST(Pty, EndSessionsNowAlsoEndsSessionsStillInTheirGracePeriod) {
  auto pair = pty::open_pair({});
  auto child = pty::spawn(*pair, pty::Command{"/bin/sh", {"-c", "trap '' HUP; exec sleep 60"}, "/", {}});
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(100ms);
  std::atomic<bool> graced{false};
  (*child)->kill([&] { graced = true; });
  pty::end_sessions_now({}, 50ms);
  // Killed now, not a second later by the grace step.
  EXPECT_TRUE((*child)->wait_exited(400));
  EXPECT_FALSE(graced);
  std::this_thread::sleep_for(1500ms);  // the grace step still runs, on nothing
  EXPECT_TRUE(graced);
}

// Pid reuse, forced in a private pid namespace: the test binary runs this suite again as the
// first process of a new pid namespace with its own /proc, where it can choose the next pid.
TEST(Pty, ReusedPidOfAnEndedShellIsNeverSignalled) {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(len, 0);
  exe[len] = '\0';
  pid_t outer = fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    pid_t inner = fork();
    if (inner < 0) _exit(78);
    if (inner == 0) {
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(77);
      setenv("NORVI_PTY_IN_PID_NAMESPACE", "1", 1);
      char filter[] = "--gtest_filter=PtyInPidNamespace.*";
      char* argv[] = {exe, filter, nullptr};
      execv(exe, argv);
      _exit(78);
    }
    int status = 0;
    while (waitpid(inner, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 79);
  }
  int status = 0;
  while (waitpid(outer, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private pid namespace here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the namespace failed";
}

// Inside the namespace: a shell ends on its own, and a stranger (another terminal's shell, the
// app's own fetch) gets its pid and so its session id. Ending the old session in each way the
// app has must leave the stranger alone.
TEST(PtyInPidNamespace, StrangerWithTheOldShellsPidSurvives) {
  if (!getenv("NORVI_PTY_IN_PID_NAMESPACE")) GTEST_SKIP() << "run by ReusedPidOfAnEndedShellIsNeverSignalled";
  ASSERT_EQ(getpid(), 1);
  enum class Way { Kill, KillSessions, EndNow };
  for (Way way : {Way::Kill, Way::KillSessions, Way::EndNow}) {
    SCOPED_TRACE(static_cast<int>(way));
    auto pair = pty::open_pair({});
    ASSERT_TRUE(pair);
    auto child = pty::spawn(*pair, pty::Command{"/bin/sh", {"-c", "exit 7"}, "/", {}});
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->wait_exited(5000));
    EXPECT_EQ((*child)->exit_code(), 7);
    const pid_t old = (*child)->pid();

    FILE* last = fopen("/proc/sys/kernel/ns_last_pid", "w");
    ASSERT_NE(last, nullptr);
    fprintf(last, "%d", old - 1);
    fclose(last);
    pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
      setsid();
      for (;;) pause();
    }
    ASSERT_EQ(stranger, old) << "the pid was not reused";
    std::this_thread::sleep_for(50ms);  // the stranger leads its session now
    ASSERT_EQ(getsid(stranger), old);

    std::promise<void> graced;
    switch (way) {
      case Way::Kill:
        (*child)->kill([&] { graced.set_value(); });
        break;
      case Way::KillSessions:
        pty::kill_sessions({{*child, [&] { graced.set_value(); }}});
        break;
      case Way::EndNow:
        pty::end_sessions_now({*child}, 300ms);
        graced.set_value();
        break;
    }
    ASSERT_EQ(graced.get_future().wait_for(5s), std::future_status::ready);
    int status = 0;
    EXPECT_EQ(waitpid(stranger, &status, WNOHANG), 0) << "the stranger was signalled";
    kill(stranger, SIGKILL);
    waitpid(stranger, &status, 0);
  }
}

// Inside the namespace: a container's terminals are another devpts instance, whose numbers
// repeat ours, so a stranger there can hold a terminal with our terminal's very number. Ending
// our session, with its shell running or after it ended on its own, must leave it alone.
TEST(PtyInPidNamespace, StrangerOnATerminalOfTheSameNumberElsewhereSurvives) {
  if (!getenv("NORVI_PTY_IN_PID_NAMESPACE")) GTEST_SKIP() << "run by ReusedPidOfAnEndedShellIsNeverSignalled";
  char dir[] = "/tmp/norvi-devpts-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The mount stays inside this run's own mount namespace.
  ASSERT_EQ(mount("devpts", dir, "devpts", 0, "newinstance,ptmxmode=0666,mode=0620"), 0) << strerror(errno);
  std::vector<pty::Fd> elsewhere;  // the other instance's terminals, up to our number
  for (bool shell_ended : {false, true}) {
    for (bool at_once : {false, true}) {
      SCOPED_TRACE(std::string(shell_ended ? "ended shell" : "running shell") + (at_once ? ", ended now" : ", killed"));
      auto pair = pty::open_pair({});
      ASSERT_TRUE(pair);
      unsigned ours = 0;
      ASSERT_EQ(ioctl(pair->master.get(), TIOCGPTN, &ours), 0);
      auto child = pty::spawn(*pair, pty::Command{"/bin/sh", {"-c", shell_ended ? "exit 3" : "sleep 60"}, "/", {}});
      ASSERT_TRUE(child);
      if (shell_ended) ASSERT_TRUE((*child)->wait_exited(5000));

      unsigned theirs = 0;
      pty::Fd master;
      elsewhere.clear();  // the other instance hands out its numbers from the lowest again
      while (!master || theirs != ours) {
        if (master) elsewhere.push_back(std::move(master));
        master.reset(open((std::string(dir) + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(master) << strerror(errno);
        ASSERT_EQ(ioctl(master.get(), TIOCGPTN, &theirs), 0);
        ASSERT_LE(theirs, ours) << "the other instance skipped our number";
      }
      int unlock = 0;
      ASSERT_EQ(ioctl(master.get(), TIOCSPTLCK, &unlock), 0);
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      pid_t stranger = fork();
      ASSERT_GE(stranger, 0);
      if (stranger == 0) {
        setsid();
        int tty = open((std::string(dir) + "/" + std::to_string(theirs)).c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(1);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
      }
      close(ready[1]);
      char byte = 0;
      ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the stranger could not take its terminal";
      close(ready[0]);

      std::promise<void> graced;
      if (at_once) {
        pty::end_sessions_now({*child}, 300ms);
        graced.set_value();
      } else {
        (*child)->kill([&] { graced.set_value(); });
      }
      ASSERT_EQ(graced.get_future().wait_for(5s), std::future_status::ready);
      EXPECT_TRUE((*child)->wait_exited(5000));
      int status = 0;
      EXPECT_EQ(waitpid(stranger, &status, WNOHANG), 0) << "the stranger was signalled";
      kill(stranger, SIGKILL);
      waitpid(stranger, &status, 0);
    }
  }
  elsewhere.clear();
  umount2(dir, MNT_DETACH);
  rmdir(dir);
}

}  // namespace

namespace {

// What `sh -c 'ulimit -Sn'` prints when started by `start`, run in a child process whose soft
// open-file limit was 256 and was then raised as the application raises it at start.
std::string child_limit_seen(const std::function<std::string()>& start) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = 256;
    std::string text;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
      text = "could not lower the limit";
    } else {
      base::raise_fd_limit();
      rlimit raised{};
      getrlimit(RLIMIT_NOFILE, &raised);
      text = raised.rlim_cur == raised.rlim_max ? start() : "not raised";
    }
    if (write(out[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  base::read_to_end(out[0], text);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// The process raises its own open-file limit; every program it starts gets the old one back,
// whichever way it is started.
TEST(ChildLimits, EveryChildGetsTheLimitTheProcessStartedWith) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const std::string script = "ulimit -Sn";
  struct Case {
    const char* name;
    std::function<std::string()> start;
  };
  const Case cases[] = {
      {"spawn_process",
       [&] {
         int p[2];
         if (pipe2(p, O_CLOEXEC) != 0) return std::string("pipe failed");
         base::SpawnOptions o;
         o.program = "sh";
         o.args = {"sh", "-c", script};
         o.streams[1] = p[1];
         o.new_session = true;
         base::Spawned s = base::spawn_process(o);
         close(p[1]);
         std::string text;
         base::read_to_end(p[0], text);
         close(p[0]);
         int status;
         if (s.ok()) waitpid(s.pid, &status, 0);
         return s.ok() ? text : "failed: " + std::to_string(s.error);
       }},
      {"a terminal's shell",
       [&] {
         auto pair = pty::open_pair({});
         if (!pair) return pair.error();
         auto child = pty::spawn(*pair, pty::Command{"/bin/sh", {"-c", script}, "/", {}});
         if (!child) return child.error();
         return read_all(pair->master);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(child_limit_seen(c.start), "256");
  }
}

TEST(ChildLimits, AProgramNotFoundIsReportedAsNotFound) {
  base::SpawnOptions o;
  o.program = "norvi-no-such-program-anywhere";
  base::Spawned s = base::spawn_process(o);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.step, base::Spawned::kFind);
  EXPECT_EQ(s.error, ENOENT);
  o.program = "/bin/sh";
  o.args = {"sh", "-c", "exit 0"};
  o.cwd = "/no/such/folder";
  s = base::spawn_process(o);
  EXPECT_EQ(s.step, base::Spawned::kChdir);
  EXPECT_EQ(s.error, ENOENT);
  EXPECT_EQ(s.pid, -1);
}
