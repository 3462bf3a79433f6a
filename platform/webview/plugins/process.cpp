// Process restart. The executable's path is taken when the plugin is made: after an update has
// replaced the file, /proc/self/exe still names the old, deleted one, and re-running that would
// start the old version again.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/child_limits.h"
#include "webview/plugins/plugins.h"
#include "webview/plugins/process_info.h"
#include "webview/plugins/support.h"

namespace webview::plugins {

namespace fs = std::filesystem;

fs::path current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string s = p.string();
  constexpr std::string_view deleted = " (deleted)";
  if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return s;
}

std::vector<std::string> current_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

namespace {

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(QuitThen quit_then)
      : quit_then_(std::move(quit_then)), executable_(current_executable()), arguments_(current_arguments()) {
    if (arguments_.empty()) arguments_.push_back(executable_.string());
  }

  std::string_view name() const override { return "process"; }

  bool handle(std::string_view command, PluginCall& call) override {
    if (command != "restart") return false;
    if (executable_.empty()) return call.responder->reject("cannot restart: the executable's path is unknown"), true;
    if (!quit_then_) {
      call.responder->reject(reexecute());
      return true;
    }
    // Re-running at once would drop unsaved edits in the other windows: the restart goes the
    // way of Quit, and happens only once every window has closed.
    call.responder->resolve("null");
    call.post_ui([this] {
      quit_then_([this] { std::fprintf(stderr, "%s\n", reexecute().c_str()); });
    });
    return true;
  }

 private:
  // Returns only when the process could not be replaced, with the reason.
  std::string reexecute() {
    std::vector<char*> argv;
    for (auto& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // Descriptors are close-on-exec, so the web processes see their connection close and end.
    // The new process raises the limit again and must learn the one to give its own children.
    base::restore_child_fd_limit();
    ::execv(executable_.c_str(), argv.data());
    int err = errno;
    base::raise_fd_limit();
    errno = err;
    return "cannot restart " + executable_.string() + ": " + std::strerror(errno);
  }

  QuitThen quit_then_;
  fs::path executable_;
  std::vector<std::string> arguments_;
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin(QuitThen quit_then) {
  return std::make_unique<ProcessPlugin>(std::move(quit_then));
}

}  // namespace webview::plugins
