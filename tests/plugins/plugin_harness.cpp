/*
 * Runs plugins and helper programs for the tests. call gives a plugin a RecordingResponder and
 * waits on it, and the mutex and condition variable let the answer come from another thread.
 * Daemon ties a helper process to an object's lifetime. run_in_child reruns this binary for a
 * single test and sets the variable that in_child looks for.
 */
#include "plugin_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace plugin_test {

// The first answer stays; later ones only raise the count, which lets a test detect a duplicate.
void RecordingResponder::set(bool ok, std::string text) {
  std::lock_guard lock(mutex_);
  ++count_;
  if (answer_.answered) return;
  answer_ = {true, ok, std::move(text)};
  cv_.notify_all();
}

Answer RecordingResponder::wait(std::chrono::seconds limit, const std::function<void()>& pump) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  while (!answer_.answered && std::chrono::steady_clock::now() < deadline) {
    if (pump) {
      // pump may run the code that answers, and set takes the same mutex, so holding it here would
      // deadlock.
      lock.unlock();
      pump();
      lock.lock();
    } else {
      cv_.wait_until(lock, deadline);
    }
  }
  return answer_;
}

void RecordingEmitter::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // parse throws on a payload that isn't valid JSON.
  events_.push_back({std::string(window_label), std::string(event), nlohmann::json::parse(payload_json)});
}

void RecordingEmitter::emit_all(std::string_view event, std::string payload_json) { emit_to("*", event, payload_json); }

std::vector<RecordingEmitter::Event> RecordingEmitter::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

Answer call(webview::Plugin& plugin, std::string_view command, const nlohmann::json& args,
            std::shared_ptr<webview::Emitter> emitter, const std::function<void()>& pump) {
  auto responder = std::make_shared<RecordingResponder>();
  webview::PluginCall c;
  c.window_label = "main";
  c.args = args;
  c.responder = responder;
  c.emitter = std::move(emitter);
  // Work meant for the UI thread runs at once on the calling thread.
  c.post_ui = [](std::function<void()> fn) { fn(); };
  // An unhandled command returns an unanswered Answer at once instead of waiting out the 60 s.
  if (!plugin.handle(command, c)) return {};
  return responder->wait(std::chrono::seconds(60), pump);
}

Daemon::Daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
             const std::string& input) {
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    // putenv keeps the pointer instead of copying; the strings in env stay alive until execv
    // replaces the process.
    for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    FILE* out = std::fopen(log.c_str(), "w");
    if (out) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  // A program that ends before reading must not stop the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // The input goes through the pipe to the program's standard input, and closing the write end
  // afterwards gives it end of file.
  if (!input.empty()) {
    ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    (void)n;
  }
  ::close(in_pipe[1]);
}

Daemon::~Daemon() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool in_child() { return std::getenv("NORVI_PLUGIN_TEST_CHILD") != nullptr; }

void run_in_child(const std::string& test_name, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=" + test_name, "--gtest_also_run_disabled_tests"};
  std::vector<std::string> full_env = env;
  full_env.push_back("NORVI_PLUGIN_TEST_CHILD=1");
  auto r = testing_support::run_process(argv, "", full_env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A zero status isn't enough: a filter that matches nothing or a skipped test also exits with 0.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

// Daemon uses execv, which doesn't search PATH, so this gives a full path, or an empty string when
// no folder has the program.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

}  // namespace plugin_test
