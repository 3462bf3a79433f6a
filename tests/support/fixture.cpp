/*
 * Supplies the temporary folders, child processes and command calls that the test suites build on.
 * Commands are reached in two ways: norvi_cmd and norvi_cmd_stream start the runner as a child
 * through run_process and parse its stdout, while the invoke functions call norvi::invoke_handler
 * in this process and block on a WaitingResponder until the command answers. Both deliver JSON
 * values, and text that fails to parse becomes a discarded value rather than an exception. invoke,
 * invoke_payload and invoke_as_page share one state registry for the life of the process;
 * invoke_with relies on the context it is given.
 */
#include "support/fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lib/commands.h"
#include "lib/startup.h"

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "norvi-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in `tmpl` in place. Resolving symlinks here lets tests compare
  // this path with canonical ones.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder is visited before the iterator descends into it, so the added permission is there
    // in time. Symlinks are left out because fs::permissions follows them and would change a
    // target outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& rel, const std::string& content) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::string TempDir::read(const std::string& rel) const {
  std::ifstream in(path_ / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env, const std::string& input) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the spare pipe ends out of the new program. Otherwise the child would hold
  // the write end of its own stdin and never see end of input.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // An ignored SIGPIPE survives exec, so the default is restored for the child whatever this
    // process has set.
    signal(SIGPIPE, SIG_DFL);
    // dup2 clears close-on-exec on the copy, so descriptors 0, 1 and 2 stay open across exec.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, hence a copy that is never freed.
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails; the caller then sees status 127, as it does for a failed
    // chdir.
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held a write end, reading stdout
  // or stderr would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // Both outputs are drained side by side until each reaches end of file, so a child that fills
  // one pipe is not left stuck while the other is read.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) continue;
    for (int i = 0; i < n; ++i) {
      // Any event counts, not only POLLIN: a closed pipe may report just POLLHUP, and the read
      // below then returns 0 and retires the descriptor.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += w;
        // Closing after the last byte gives the child its end of input. A failed write gives up
        // the rest.
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, r);
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // The child can close both outputs before taking all its input; stdin is closed before waitpid
  // so that a child still reading it can finish.
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string sh(const std::string& command, const std::string& cwd) {
  ProcessResult r = run_process({"/bin/sh", "-c", command}, cwd);
  EXPECT_EQ(r.status, 0) << "command failed: " << command << "\n" << r.err;
  return r.out;
}

CmdReply norvi_cmd(const std::string& command, const nlohmann::json& args) {
  ProcessResult r = run_process({NORVI_CMD_PATH, command, args.dump()});
  CmdReply reply;
  reply.ok = r.status == 0;
  std::string text = r.out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (reply.ok) {
    reply.value = nlohmann::json::parse(text, nullptr, false);
  } else {
    reply.value = text;
  }
  return reply;
}

std::vector<nlohmann::json> norvi_cmd_stream(const std::vector<nlohmann::json>& requests,
                                             const std::vector<std::string>& env) {
  std::string input;
  // dump() without an indent escapes line breaks inside strings, so each request takes exactly one
  // line.
  for (const auto& r : requests) input += r.dump() + "\n";
  ProcessResult r = run_process({NORVI_CMD_PATH}, "", env, input);
  std::vector<nlohmann::json> lines;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

namespace {

// Turns the callback style of a command into a blocking call: finish() stores the reply under the
// mutex and wakes wait().
class WaitingResponder : public webview::Responder {
 public:
  // A result arrives as JSON text and is parsed; an error is plain text and is kept as a string.
  void resolve(std::string value) override { finish(true, page_json(value)); }
  void reject(std::string error) override { finish(false, error); }
  CmdReply wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a command that answered before the wait began. There is no time limit,
    // so a command that never answers hangs the test.
    cv_.wait(lock, [&] { return done_; });
    return reply_;
  }

 private:
  void finish(bool ok, nlohmann::json v) {
    std::lock_guard lock(mutex_);
    reply_.ok = ok;
    reply_.value = std::move(v);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  CmdReply reply_;
};

class NullEmitter : public webview::Emitter {
 public:
  void emit_to(std::string_view, std::string_view, std::string) override {}
  void emit_all(std::string_view, std::string) override {}
};

}  // namespace

CmdReply invoke_args(const std::string& command, jsonargs::Args args);

CmdReply invoke(const std::string& command, const nlohmann::json& args) {
  return invoke_args(command, jsonargs::Args(command, args));
}

CmdReply invoke_payload(const std::string& command, const std::string& payload) {
  return invoke_args(command, jsonargs::Args::parse(command, payload));
}

CmdReply invoke_args(const std::string& command, jsonargs::Args args) {
  // Runs once, on the first call, and sets up the process before registering state. Later calls
  // get the same registry, so state carries over between tests.
  static webview::StateRegistry* state = [] {
    norvi::init_process();
    auto* s = new webview::StateRegistry();
    norvi::register_shared_state(*s);
    return s;
  }();
  webview::CallContext ctx;
  ctx.window_label = "main";
  ctx.emitter = std::make_shared<NullEmitter>();
  ctx.state = state;
  ctx.open_channel = [](std::string_view) { return nullptr; };
  auto responder = std::make_shared<WaitingResponder>();
  // With an unknown command the reply is built here, since waiting on the responder could block
  // forever.
  if (!norvi::invoke_handler(command, std::move(args), ctx, responder))
    return CmdReply{false, norvi::not_found_text(command)};
  return responder->wait();
}

}  // namespace testing_support

namespace testing_support {

nlohmann::json page_json(const std::string& text) {
  // The argument reader is the one reader that takes the page's "\\udcXX" escapes back.
  jsonargs::Args read = jsonargs::Args::parse("reply", "{\"v\":" + text + "}");
  // The text was wrapped as the member "v" because the reader takes named arguments: `5` is read
  // as {"v":5} and comes back as 5.
  if (!read.parse_error().empty() || !read.value().contains("v")) return nlohmann::json(nlohmann::json::value_t::discarded);
  return read.value()["v"];
}

CmdReply invoke_as_page(const std::string& command, const nlohmann::json& args) {
  nlohmann::json payload = args;
  return invoke_payload(command, jsonargs::dump(payload));
}

// Unlike invoke, this prepares neither the process nor any state; the caller does that first.
CmdReply invoke_with(const std::string& command, const nlohmann::json& args, const webview::CallContext& ctx) {
  auto responder = std::make_shared<WaitingResponder>();
  if (!norvi::invoke_handler(command, jsonargs::Args(command, args), ctx, responder))
    return CmdReply{false, norvi::not_found_text(command)};
  return responder->wait();
}

void remove_folder_chain(const std::string& dir) {
  int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  // For d/d/d, the top "d" becomes "x", its child moves up as the new "d", and the emptied "x" is
  // removed, leaving d/d. Working from `top` keeps every path one name long. `dir` itself stays.
  while (renameat(top, "d", top, "x") == 0) {
    int x = openat(top, "x", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (x >= 0) {
      // Fails at the deepest level, which has no "d"; the next rename in the loop condition then
      // fails too and ends the loop.
      renameat(x, "d", top, "d");
      close(x);
    }
    unlinkat(top, "x", AT_REMOVEDIR);
  }
  close(top);
}

}  // namespace testing_support
