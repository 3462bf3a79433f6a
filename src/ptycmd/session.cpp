#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "base/utf8.h"
#include "json/args.h"
#include "ptycmd/pty_manager.h"
#include "ptycmd/session_io.h"

namespace norvi::ptycmd {

namespace {

constexpr std::size_t kReadSize = 8192;
constexpr std::size_t kFlushAt = 32768;
constexpr auto kQuiet = std::chrono::milliseconds(8);

// Waits until `fd` is ready for `events` or the window stops; false once stopped or failed.
bool wait_ready(int fd, short events, OutputWindow& window) {
  pollfd fds[2] = {{fd, events, 0}, {window.wake_fd(), POLLIN, 0}};
  for (;;) {
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && fds[1].revents == 0;
  }
}

enum class Ready { Output, ShellExited, Stopped };

// Waits until the terminal has output, the shell has exited (`exit_fd` readable; -1: not
// watched) or the window stops.
Ready wait_output(int master, int exit_fd, OutputWindow& window) {
  pollfd fds[3] = {{master, POLLIN, 0}, {window.wake_fd(), POLLIN, 0}, {exit_fd, POLLIN, 0}};
  for (;;) {
    int r = poll(fds, exit_fd >= 0 ? 3 : 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || fds[1].revents != 0) return Ready::Stopped;
    return fds[0].revents != 0 ? Ready::Output : Ready::ShellExited;
  }
}

// More than a terminal holds of output written before its shell exited (about 12 KiB here):
// once this much has been read after the exit, the shell's output has surely been read, even
// when programs it left running keep the terminal from ever being found empty.
constexpr std::size_t kHeldByTerminal = 64 * 1024;

// Reads the terminal's output until it ends (EIO once every holder of the other side is gone)
// or the window stops, and only while the window has room. The terminal is in packet mode:
// each read starts with a status byte, and a read that is only a status reports what the
// terminal did to its own queues (on an interrupt it drops the output it still holds). What
// was read before is the program's output all the same and is passed on whole, as a terminal
// draws what it has read.
// The session is the shell's: once it has exited (`exit_fd` turns readable) the terminal is
// read until it is found empty, which takes in all the shell wrote, and then the end of the
// shell's output is marked and the terminal takes no more input. Programs the shell left
// running may go on writing to the terminal; that comes after the mark.
void run_reader(pty::Fd master, int exit_fd, ChunkChannel& output, OutputWindow& window, InputQueue& input) {
  char buf[kReadSize + 1];
  std::optional<std::size_t> read_since_exit;  // set while the shell's last output is read
  auto end_of_shell = [&] {
    read_since_exit.reset();
    exit_fd = -1;
    input.close(EIO);
    output.end_of_shell();
  };
  while (window.wait_room()) {
    // While the shell's last output is read, an empty terminal is the answer looked for.
    if (!read_since_exit) {
      Ready ready = wait_output(master.get(), exit_fd, window);
      if (ready == Ready::Stopped) break;
      if (ready == Ready::ShellExited) {
        read_since_exit = 0;
        continue;
      }
    }
    ssize_t n = read(master.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A read that finds nothing has first taken in whatever the kernel was still moving.
      if (read_since_exit) end_of_shell();
      continue;
    }
    if (n <= 0) break;
    if (buf[0] != TIOCPKT_DATA || n == 1) continue;
    std::size_t bytes = static_cast<std::size_t>(n) - 1;
    window.read(bytes);
    if (!output.send(std::string(buf + 1, bytes))) break;
    if (read_since_exit && (*read_since_exit += bytes) >= kHeldByTerminal) end_of_shell();
  }
}

// Writes queued input whenever the terminal takes it; ends once the other side is gone or the
// window stops, so this thread never outlives the session.
void run_writer(pty::Fd master, InputQueue& input, OutputWindow& window) {
  std::string out;
  while (input.wait_take(out)) {
    std::size_t written = 0;
    while (written < out.size()) {
      ssize_t n = write(master.get(), out.data() + written, out.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (wait_ready(master.get(), POLLOUT, window)) continue;
        input.close(EIO);
        return;
      }
      if (n <= 0) {
        input.close(n < 0 ? errno : EIO);
        return;
      }
      written += static_cast<std::size_t>(n);
    }
    out.clear();
  }
}

void send_output(webview::Emitter& emitter, const std::string& id, const std::string& text) {
  if (text.empty()) return;
  std::string payload;
  payload.reserve(text.size() + text.size() / 8 + id.size() + 24);
  payload.append("{\"id\":");
  jsonargs::append_quoted(payload, id);
  payload.append(",\"data\":");
  jsonargs::append_quoted(payload, text);
  payload.push_back('}');
  emitter.emit_all("pty://output", std::move(payload));
}

void flush_and_send(std::string& pending, bool final, OutputWindow& window, webview::Emitter& emitter,
                    const std::string& id) {
  std::size_t before = pending.size();
  std::string text = flush_pending(pending, final);
  // Counted before it leaves, so an acknowledgement can never come first.
  window.sent(before - pending.size(), utf16_length(text));
  send_output(emitter, id, text);
}

// The exit event carries the shell's own exit, as the reaper collected it. The output may end
// before it (the terminal closes as the shell exits, a moment before the exit can be collected,
// or a shell closed its side of the terminal and runs on): the event then waits for it, however
// long, since a session whose shell still runs has not exited. Ending the session kills the
// shell, so the wait always ends.
void send_exit(webview::Emitter& emitter, const std::string& id, const pty::Child& shell) {
  while (!shell.wait_exited(60000)) {
  }
  nlohmann::ordered_json exit_payload;
  exit_payload["id"] = id;
  exit_payload["code"] = shell.exit_code();
  emitter.emit_all("pty://exit", jsonargs::dump(exit_payload));
}

// Gathers output until 8 ms pass without any or 32 KiB are held, and sends it; after the
// shell's last output sends "pty://exit" with its exit code. Output that programs the shell left running write later follows the exit, as
// output of the same session, until the terminal is closed.
void coalesce_and_emit(ChunkChannel& output, OutputWindow& window, webview::Emitter& emitter, const std::string& id,
                       const pty::Child& shell) {
  std::string pending;
  pending.reserve(kFlushAt);
  bool exit_sent = false;
  for (;;) {
    ChunkChannel::Received got = output.receive(pending);
    flush_and_send(pending, got != ChunkChannel::Received::Output, window, emitter, id);
    if (got == ChunkChannel::Received::Output) continue;
    if (!exit_sent) send_exit(emitter, id, shell);
    exit_sent = true;
    if (got == ChunkChannel::Received::End) break;
  }
}

}  // namespace

std::string flush_pending(std::string& pending, bool final) {
  std::size_t keep = final ? 0 : base::utf8_incomplete_tail(pending);
  std::size_t take = pending.size() - keep;
  if (take == 0) return {};
  std::string text = base::lossy_utf8(std::string_view(pending).substr(0, take));
  pending.erase(0, take);
  return text;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    units += (b & 0xC0) != 0x80;  // one per character...
    units += b >= 0xF0;           // ...and a second for those beyond the 16-bit range
  }
  return units;
}

OutputWindow::OutputWindow(std::size_t limit) : limit_(limit) {}

OutputWindow::~OutputWindow() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

base::Status OutputWindow::init() {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return base::Err(std::strerror(errno));
  return {};
}

bool OutputWindow::wait_room() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return stopped_ || held_ + unacked_ < limit_; });
  return !stopped_;
}

void OutputWindow::read(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ += bytes;
}

void OutputWindow::sent(std::size_t bytes, std::size_t units) {
  std::lock_guard lock(mutex_);
  held_ -= std::min(bytes, held_);
  unacked_ += units;
  cv_.notify_all();
}

void OutputWindow::acknowledge(std::size_t units) {
  std::lock_guard lock(mutex_);
  unacked_ -= std::min(units, unacked_);
  cv_.notify_all();
}

void OutputWindow::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    cv_.notify_all();
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

std::size_t OutputWindow::outstanding() {
  std::lock_guard lock(mutex_);
  return held_ + unacked_;
}

base::Status InputQueue::push(std::string_view data) {
  std::lock_guard lock(mutex_);
  if (error_) return base::Err(std::strerror(error_));
  pending_.append(data);
  cv_.notify_one();
  return {};
}

bool InputQueue::wait_take(std::string& out) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return error_ || !pending_.empty(); });
  if (error_) return false;
  out.swap(pending_);
  return true;
}

void InputQueue::close(int error) {
  std::lock_guard lock(mutex_);
  if (!error_) error_ = error;
  pending_.clear();
  cv_.notify_all();
}

bool ChunkChannel::send(std::string chunk) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_) return false;
  queued_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  arrived_ = true;
  last_arrival_ = Clock::now();
  if (receiver_idle_ || held_ + queued_ >= limit_) cv_.notify_one();
  return true;
}

void ChunkChannel::end_of_shell() {
  std::lock_guard lock(mutex_);
  shells_left_ = chunks_.size();
  cv_.notify_one();
}

void ChunkChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_gone_ = true;
  cv_.notify_one();
}

void ChunkChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  chunks_.clear();
  queued_ = 0;
}

ChunkChannel::Received ChunkChannel::receive(std::string& pending) {
  std::unique_lock lock(mutex_);
  held_ = pending.size();
  while (!sender_gone_ && !shells_left_ && held_ + queued_ < limit_) {
    if (!arrived_) {
      receiver_idle_ = true;
      cv_.wait(lock);
      receiver_idle_ = false;
      continue;
    }
    // Each arrival moves the end of the quiet period.
    auto due = last_arrival_ + quiet_;
    if (Clock::now() >= due) break;
    cv_.wait_until(lock, due);
  }
  while (!chunks_.empty() && pending.size() < limit_ && shells_left_ != std::size_t{0}) {
    queued_ -= chunks_.front().size();
    pending.append(chunks_.front());
    chunks_.pop_front();
    if (shells_left_) --*shells_left_;
  }
  held_ = 0;
  arrived_ = !chunks_.empty();
  if (shells_left_ == std::size_t{0}) {
    shells_left_.reset();
    return Received::ShellEnded;
  }
  return sender_gone_ && chunks_.empty() ? Received::End : Received::Output;
}

base::Status start_session_threads(pty::Fd reader, pty::Fd writer, std::shared_ptr<InputQueue> input,
                                   std::shared_ptr<OutputWindow> window, std::string id,
                                   std::shared_ptr<webview::Emitter> emitter, std::shared_ptr<pty::Child> shell) {
  auto output = std::make_shared<ChunkChannel>(kFlushAt, kQuiet);
  // Readable once the shell has exited and been reaped. Shared with the shell's exit callback,
  // which may run after the reader has ended.
  auto shell_exited = std::make_shared<pty::Fd>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!*shell_exited) return base::Err(std::strerror(errno));
  shell->on_exit([shell_exited] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(shell_exited->get(), &one, sizeof one);
  });
  try {
    std::thread([output, window, emitter = std::move(emitter), id = std::move(id), shell = std::move(shell)] {
      try {
        coalesce_and_emit(*output, *window, *emitter, id, *shell);
      } catch (...) {
      }
      output->close_receiver();
    }).detach();
  } catch (const std::system_error& e) {
    return base::Err(e.what());
  }
  try {
    std::thread([output, input, window, shell_exited, fd = reader.release()] {
      try {
        run_reader(pty::Fd(fd), shell_exited->get(), *output, *window, *input);
      } catch (...) {
      }
      // The terminal is gone: the writer stops and writes fail from now on, before
      // "pty://exit" can reach any page.
      input->close(EIO);
      output->close_sender();
    }).detach();
  } catch (const std::system_error& e) {
    output->close_sender();  // the coalescer sends "pty://exit" and ends
    input->close(EIO);
    return base::Err(e.what());
  }
  try {
    std::thread([input, window, fd = writer.release()] {
      try {
        run_writer(pty::Fd(fd), *input, *window);
      } catch (...) {
        input->close(EIO);
      }
    }).detach();
  } catch (const std::system_error& e) {
    input->close(EIO);  // the reader and coalescer end with the terminal
    return base::Err(e.what());
  }
  return {};
}

Session::Session(std::shared_ptr<pty::Child> child, pty::Fd master, std::shared_ptr<InputQueue> input,
                 std::shared_ptr<OutputWindow> window, std::string owner)
    : child_(std::move(child)),
      master_(std::move(master)),
      input_(std::move(input)),
      window_(std::move(window)),
      owner_(std::move(owner)) {}

Session::~Session() = default;

base::Status Session::write(std::string_view data) { return input_->push(data); }

base::Status Session::resize(pty::Size size) { return pty::resize(master_.get(), size); }

void Session::acknowledge(std::size_t units) { window_->acknowledge(units); }

std::function<void()> Session::after_grace() const {
  // After the grace period nothing may hold the terminal any longer: the reader and writer
  // stop and close their sides of it, and the output ends with "pty://exit" even when a
  // process outside the session still holds the other side.
  return [window = window_] { window->stop(); };
}

void Session::kill() { child_->kill(after_grace()); }

void PtyManager::insert(const std::string& id, std::shared_ptr<Session> session) {
  std::lock_guard lock(mutex_);
  sessions_[id] = std::move(session);
}

bool PtyManager::insert_for(const std::string& id, std::shared_ptr<Session> session,
                            const std::shared_ptr<const webview::WindowLife>& owner_life) {
  std::lock_guard lock(mutex_);
  if (owner_life && !owner_life->open()) return false;
  sessions_[id] = std::move(session);
  return true;
}

base::Status PtyManager::with_session(const std::string& id, const std::function<base::Status(Session&)>& fn) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return base::Err("no such pty session");
  return fn(*it->second);
}

void PtyManager::kill(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  it->second->kill();
  sessions_.erase(it);
}

void PtyManager::kill_all() { kill_where([](const Session&) { return true; }); }

void PtyManager::kill_owned_by(const std::string& window) {
  kill_where([&](const Session& s) { return s.owner() == window; });
}

void PtyManager::kill_where(const std::function<bool(const Session&)>& which) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::shared_ptr<pty::Child>, std::function<void()>>> ending;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (which(*it->second)) {
      ending.emplace_back(it->second->child_ptr(), it->second->after_grace());
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  pty::kill_sessions(std::move(ending));
}

void PtyManager::end_all_now(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<pty::Child>> leaders;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, session] : sessions_) leaders.push_back(session->child_ptr());
    sessions_.clear();
  }
  pty::end_sessions_now(leaders, grace);
}

}  // namespace norvi::ptycmd
