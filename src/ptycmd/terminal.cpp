#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "ptycmd/pty_manager.h"
#include "ptycmd/session_io.h"

namespace norvi::ptycmd {

namespace {

std::atomic<uint64_t> COUNTER{0};

// Nobody sees this answer: the window that asked is gone, and its reply with it.
constexpr const char* kWindowGone = "the window that asked for the terminal is gone";

std::string session_id() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  uint64_t n = COUNTER.fetch_add(1, std::memory_order_relaxed);
  return "pty-" + std::to_string(std::max(ms, 0LL)) + "-" + std::to_string(n);
}

pty::Size clamped(uint16_t cols, uint16_t rows) {
  return pty::Size{std::max<uint16_t>(rows, 1), std::max<uint16_t>(cols, 1)};
}

std::string account_shell() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_shell) return {};
  return found->pw_shell;
}

}  // namespace

std::string login_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && base::is_valid_utf8(shell)) return shell;
  // Not every system has zsh (Debian has none by default): fall back on the account's shell.
  if (access("/bin/zsh", X_OK) == 0) return "/bin/zsh";
  std::string account = account_shell();
  if (!account.empty()) return account;
  return "/bin/sh";
}

base::Result<std::string> pty_spawn(PtyManager& manager, std::shared_ptr<webview::Emitter> emitter,
                                    const std::string& owner, const std::string& cwd, uint16_t cols, uint16_t rows,
                                    std::shared_ptr<const webview::WindowLife> owner_life) {
  if (owner_life && !owner_life->open()) return base::Err(kWindowGone);
  auto pair = pty::open_pair(clamped(cols, rows));
  if (!pair) return base::Err("openpty: " + pair.error());
  pty::Command command;
  command.program = login_shell();
  command.args = {"-l"};
  command.cwd = cwd;
  command.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
  auto child = pty::spawn(*pair, command);
  if (!child) return base::Err("spawn shell: " + child.error());
  // The reader and writer wait on the terminal and on the session's stop together, so
  // neither may block inside a read or write.
  // Packet mode: the reader learns what the terminal itself does to its queues instead of
  // guessing it from the input.
  int flags = fcntl(pair->master.get(), F_GETFL);
  int packet = 1;
  if (flags < 0 || fcntl(pair->master.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
      ioctl(pair->master.get(), TIOCPKT, &packet) != 0) {
    (*child)->kill();
    return base::Err(std::string("clone reader: ") + std::strerror(errno));
  }
  auto window = std::make_shared<OutputWindow>();
  if (auto made = window->init(); !made) {
    (*child)->kill();
    return base::Err("clone reader: " + made.error());
  }
  // Each thread of the session gets its own descriptor of the master side.
  pty::Fd reader(fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) {
    (*child)->kill();
    return base::Err(std::string("clone reader: ") + std::strerror(errno));
  }
  pty::Fd writer(fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) {
    (*child)->kill();
    return base::Err(std::string("take writer: ") + std::strerror(errno));
  }
  auto input = std::make_shared<InputQueue>();
  std::string id = session_id();
  if (!manager.insert_for(id, std::make_shared<Session>(*child, std::move(pair->master), input, window, owner),
                          owner_life)) {
    (*child)->kill();
    return base::Err(kWindowGone);
  }
  base::Status started =
      start_session_threads(std::move(reader), std::move(writer), input, window, id, std::move(emitter), *child);
  if (!started) {
    manager.kill(id);
    return base::Err("start session threads: " + started.error());
  }
  return id;
}

base::Status pty_write(PtyManager& manager, const std::string& id, const std::string& data) {
  return manager.with_session(id, [&](Session& s) { return s.write(data); });
}

base::Status pty_resize(PtyManager& manager, const std::string& id, uint16_t cols, uint16_t rows) {
  return manager.with_session(id, [&](Session& s) { return s.resize(clamped(cols, rows)); });
}

base::Status pty_ack(PtyManager& manager, const std::string& id, uint64_t units) {
  return manager.with_session(id, [&](Session& s) {
    s.acknowledge(static_cast<std::size_t>(std::min<uint64_t>(units, SIZE_MAX)));
    return base::Status{};
  });
}

base::Status pty_kill(PtyManager& manager, const std::string& id) {
  manager.kill(id);
  return {};
}

base::Status pty_kill_all(PtyManager& manager) {
  manager.kill_all();
  return {};
}

}  // namespace norvi::ptycmd
