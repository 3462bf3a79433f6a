// Terminal output throughput and time to the exit event, through the real pty_spawn command,
// with the raw pty read rate of the same output measured in the same run as the floor.
#include <poll.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/commands.h"
#include "lib/startup.h"
#include "pty/pty.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drops both outcomes, so a rejected call made with it passes unnoticed. It serves the calls whose
// result is not looked at: the acknowledgements, the spawns timed in bulk and the final kill.
struct Ignore : webview::Responder {
  void resolve(std::string) override {}
  void reject(std::string) override {}
};

// Counts the output bytes of every session and notes when one ends. Each output event is
// acknowledged at once, as a page that keeps up does; the payload's size is at least the
// text's length in code units, and more than is outstanding counts as all of it.
class CountingSink : public webview::Emitter {
 public:
  webview::StateRegistry* state = nullptr;
  void emit_to(std::string_view, std::string_view, std::string) override {}
  void emit_all(std::string_view event, std::string payload) override {
    if (event == "pty://output" && state) {
      // The id is cut out by position rather than by parsing the JSON, which keeps the sink's own
      // cost low. It relies on "id" being the payload's first key: for {"id":"7",... the prefix is
      // 7 characters, the closing quote is found at index 8, and substr(7, 1) gives "7".
      constexpr std::string_view kPrefix = "{\"id\":\"";
      std::size_t end = payload.find('"', kPrefix.size());
      std::string id = payload.substr(kPrefix.size(), end - kPrefix.size());
      webview::CallContext ctx{"main", nullptr, state, nullptr};
      norvi::invoke_handler("pty_ack", jsonargs::Args("pty_ack", nlohmann::json{{"id", id}, {"written", payload.size()}}),
                            ctx, std::make_shared<Ignore>());
    }
    // Taken only after the acknowledgement has returned. The mutex is not recursive, so an event
    // emitted from inside pty_ack on this same thread would deadlock if the lock were already
    // held.
    std::lock_guard lock(mutex_);
    if (event == "pty://exit") {
      exited_ = true;
      cv_.notify_all();
    } else {
      // Counts the whole JSON payload, envelope and escapes included, so it is larger than the
      // terminal text. Every event other than the exit lands here.
      bytes_ += payload.size();
      ++events_;
    }
  }
  // The flag stays set until reset(), so an exit that arrives before this call is not lost. It
  // carries no session id: the exit of any session ends the wait, so timed sessions must run one
  // at a time.
  void wait_exit() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return exited_; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    exited_ = false;
    bytes_ = events_ = 0;
  }
  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::size_t events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool exited_ = false;
  std::size_t bytes_ = 0, events_ = 0;
};

// User plus system time over all threads of this process. Child processes are not in RUSAGE_SELF,
// so the scripts' own work stays out of the figure.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A high-water mark that never falls: a difference of two readings shows only growth past the
// earlier peak, and is 0 when a run stays below it.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string write_script(const std::string& dir, const std::string& name, const std::string& body) {
  std::string path = dir + "/" + name;
  // The temporary stream is destroyed at the end of this statement, so the script is flushed and
  // closed before it is made executable and run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

// Runs `script` as the session's shell and returns seconds until "pty://exit".
double run_session(webview::StateRegistry& state, std::shared_ptr<CountingSink> sink, const std::string& script,
                   const std::string& cwd) {
  setenv("SHELL", script.c_str(), 1);
  // Must come before the spawn: a leftover exit flag from the previous session would end the wait
  // at once, and a reset after the spawn could erase this session's own exit.
  sink->reset();
  webview::CallContext ctx{"main", sink, &state, nullptr};
  // A failed spawn ends the program, since no exit event would follow and wait_exit() has no
  // timeout.
  struct Reply : webview::Responder {
    void resolve(std::string) override {}
    void reject(std::string e) override { std::fprintf(stderr, "pty_spawn failed: %s\n", e.c_str()); std::exit(1); }
  };
  auto start = Clock::now();
  norvi::invoke_handler("pty_spawn",
                        jsonargs::Args("pty_spawn", nlohmann::json{{"cwd", cwd}, {"cols", 120}, {"rows", 40}}), ctx,
                        std::make_shared<Reply>());
  sink->wait_exit();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same output read straight from a pty, 8 KiB at a time, with nothing else done.
double raw_read_seconds(const std::string& script, std::size_t& bytes) {
  auto pair = pty::open_pair({40, 120});
  auto start = Clock::now();
  auto child = pty::spawn(*pair, pty::Command{script, {"-l"}, "/", {}});
  if (!child) std::exit(1);
  char buf[8192];
  bytes = 0;
  for (;;) {
    ssize_t n = read(pair->master.get(), buf, sizeof buf);
    // On Linux a pty master fails with EIO once the last slave descriptor is closed, so -1 is as
    // ordinary an end of output here as 0.
    if (n <= 0) break;
    bytes += n;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Runs three measurements over one registry and one sink: streaming throughput, time to exit for
// binary output, and spawn cost with few and many sessions open. The last leaves its sessions
// running, so it has to come after those that wait for an exit.
int main() {
  norvi::init_process();
  char tmpl[] = "/tmp/norvi-bench-pty-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  webview::StateRegistry state;
  norvi::register_shared_state(state);
  auto sink = std::make_shared<CountingSink>();
  // Without this the sink would still count output events but acknowledge none of them.
  sink->state = &state;

  const std::size_t total = 100u << 20;
  // The output is one unbroken run of "a": with no newlines the terminal adds no carriage returns,
  // and the letter needs no JSON escape.
  std::string stream = write_script(dir, "stream.sh", "head -c " + std::to_string(total) + " /dev/zero | tr '\\0' a");
  // Alternating rounds, medians: the machine's other work moves single runs a lot.
  std::vector<double> ours, raw, cpu_per_mib;
  std::size_t events = 0;
  long rss_growth = 0;
  for (int round = 0; round < 3; ++round) {
    std::size_t raw_bytes = 0;
    double raw_secs = raw_read_seconds(stream, raw_bytes);
    raw.push_back(raw_bytes / raw_secs / 1e6);
    // Read after the raw pass, so memory that pass needed is already part of the peak and is not
    // charged to the session.
    long rss_before = max_rss_kib();
    double cpu_before = cpu_seconds();
    double secs = run_session(state, sink, stream, dir);
    // Seconds times 1000 gives milliseconds, and 100 is the MiB streamed: 0.5 s of CPU time
    // becomes 5 ms per MiB. Keep the 100 in step with `total`.
    cpu_per_mib.push_back((cpu_seconds() - cpu_before) * 1000 / 100);
    rss_growth = std::max(rss_growth, max_rss_kib() - rss_before);
    ours.push_back(total / secs / 1e6);
    events = sink->events();
  }
  // Takes its list by value, so sorting leaves the caller's order alone. With three rounds it
  // picks index 1, the middle value.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double mbps = median(ours), raw_mbps = median(raw);
  std::printf("terminal throughput: %.1f MB/s for 100 MiB in %zu events (raw pty read %.1f MB/s, ratio %.2f; "
              "median of 3)\n",
              mbps, events, raw_mbps, mbps / raw_mbps);
  std::printf("peak memory growth while streaming: %ld KiB; our own CPU time %.2f ms per MiB\n", rss_growth,
              median(cpu_per_mib));

  std::string blob = dir + "/blob.bin";
  {
    std::ifstream rnd("/dev/urandom", std::ios::binary);
    // Random bytes bring control characters and invalid UTF-8, unlike the plain letters of the
    // throughput run.
    std::string data(5'000'000, '\0');
    rnd.read(data.data(), data.size());
    std::ofstream(blob, std::ios::binary) << data;
  }
  std::string cat = write_script(dir, "cat.sh", "cat " + blob);
  double cat_secs = run_session(state, sink, cat, dir);
  std::printf("cat of a 5 MB binary: exit event after %.0f ms (%zu events)\n", cat_secs * 1000, sink->events());
  // Starting a shell, alone and with 200 sessions open, against a plain fork of this process
  // (how shells were started before) measured alongside.
  std::string idle = write_script(dir, "idle.sh", "exec sleep 60");
  // Stays in force for every spawn below. The script's exec turns the shell itself into the sleep,
  // so each session holds one process that outlasts the measurement.
  setenv("SHELL", idle.c_str(), 1);
  // Times only the handler call, not the shell's first output. The sessions are left open on
  // purpose, so successive calls add up; for 10 samples the result is the sixth smallest.
  auto spawn_ms = [&](int n) {
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
      webview::CallContext ctx{"main", sink, &state, nullptr};
      auto start = Clock::now();
      norvi::invoke_handler("pty_spawn",
                            jsonargs::Args("pty_spawn", nlohmann::json{{"cwd", dir}, {"cols", 80}, {"rows", 24}}), ctx,
                            std::make_shared<Ignore>());
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  auto fork_ms = [] {
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
      auto start = Clock::now();
      pid_t pid = fork();
      // _exit skips the stdio flush: with plain exit the child would print again whatever report
      // lines are still buffered in its copy of stdout.
      if (pid == 0) _exit(0);
      int status;
      waitpid(pid, &status, 0);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  double alone = spawn_ms(10), fork_alone = fork_ms();
  // Called only for its effect: 10 sessions from the first sample plus these 190 make the 200 that
  // the next sample starts from.
  spawn_ms(190);
  double crowded = spawn_ms(10), fork_crowded = fork_ms();
  webview::CallContext kill_ctx{"main", sink, &state, nullptr};
  auto kill_start = Clock::now();
  norvi::invoke_handler("pty_kill_all", jsonargs::Args("pty_kill_all", nlohmann::json::object()), kill_ctx,
                        std::make_shared<Ignore>());
  double kill_all_ms = std::chrono::duration<double, std::milli>(Clock::now() - kill_start).count();
  std::printf("pty_spawn: %.2f ms alone, %.2f ms with 200 sessions (fork of this process: %.2f ms and %.2f ms; "
              "medians); pty_kill_all of 200 sessions: %.1f ms\n",
              alone, crowded, fork_alone, fork_crowded, kill_all_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  std::string rm = "rm -rf " + dir;
  // The exit status reflects only whether the temp folder was removed; a failed timed session has
  // already ended the program with 1.
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
