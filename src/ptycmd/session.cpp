#include <poll.h>
#include <termios.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Reads the terminal's output until it ends (EIO once every holder of the other side is gone)
// or the window stops, and only while the window has room.
void run_reader(pty::Fd master, ChunkChannel& output, OutputWindow& window) {
  char buf[kReadSize];
  while (window.wait_room() && wait_ready(master.get(), POLLIN, window)) {
    ssize_t n = read(master.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    window.read(static_cast<std::size_t>(n));
    if (!output.send(std::string(buf, static_cast<std::size_t>(n)))) break;
  }
}

// Writes queued input whenever the terminal takes it; ends once the other side is gone or the
// window stops, so this thread never outlives the session. Input that interrupts the program
// makes the terminal drop the output it holds; what was read before it is dropped likewise.
void run_writer(pty::Fd master, InputQueue& input, OutputWindow& window, ChunkChannel& output) {
  std::string out;
  bool literal = false;
  while (input.wait_take(out)) {
    // Before the write: everything read by now was written before the interrupt.
    termios mode{};
    if (tcgetattr(master.get(), &mode) == 0 && drops_output(mode, out, literal)) output.discard_sent();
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

// Everything of session `id` sent before this and not yet written is to be dropped.
void send_discard(webview::Emitter& emitter, const std::string& id) {
  std::string payload;
  payload.append("{\"id\":");
  jsonargs::append_quoted(payload, id);
  payload.append(",\"data\":\"\",\"discard\":true}");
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

// Gathers output until 8 ms pass without any or 32 KiB are held, sends it, and after the last
// output sends "pty://exit". Output dropped on an interrupt is announced in its place.
void coalesce_and_emit(ChunkChannel& output, OutputWindow& window, webview::Emitter& emitter, const std::string& id) {
  std::string pending;
  pending.reserve(kFlushAt);
  for (;;) {
    ChunkChannel::Received got = output.receive(pending);
    if (got.discarded) {
      window.discard(got.dropped);
      send_discard(emitter, id);
    }
    if (got.ended) break;
    flush_and_send(pending, false, window, emitter, id);
  }
  flush_and_send(pending, true, window, emitter, id);
  nlohmann::ordered_json exit_payload;
  exit_payload["id"] = id;
  exit_payload["code"] = 0;
  emitter.emit_all("pty://exit", jsonargs::dump(exit_payload));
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

bool drops_output(const termios& mode, std::string_view input, bool& literal) {
  bool canonical_literal = (mode.c_lflag & ICANON) && (mode.c_lflag & IEXTEN);
  bool signals = (mode.c_lflag & ISIG) && !(mode.c_lflag & NOFLSH);
  auto is = [&](unsigned char c, int which) {
    cc_t special = mode.c_cc[which];
    return special != _POSIX_VDISABLE && c == special;
  };
  bool drops = false;
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (mode.c_iflag & ISTRIP) c &= 0x7F;
    if (literal) {
      literal = false;
      continue;
    }
    if (signals && (is(c, VINTR) || is(c, VQUIT) || is(c, VSUSP))) drops = true;
    else if (canonical_literal && is(c, VLNEXT)) literal = true;
  }
  if (!canonical_literal) literal = false;
  return drops;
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

void OutputWindow::discard(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= std::min(bytes, held_);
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

void ChunkChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_gone_ = true;
  cv_.notify_one();
}

void ChunkChannel::discard_sent() {
  std::lock_guard lock(mutex_);
  if (receiver_gone_) return;
  dropped_ += queued_;
  chunks_.clear();
  queued_ = 0;
  arrived_ = false;
  discarded_ = true;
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
  while (!discarded_ && !sender_gone_ && held_ + queued_ < limit_) {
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
  if (discarded_) {
    // What `pending` holds was taken before the discard, so it was read before it too.
    Received got{false, true, dropped_ + pending.size()};
    pending.clear();
    held_ = 0;
    discarded_ = false;
    dropped_ = 0;
    got.ended = sender_gone_ && chunks_.empty();
    return got;
  }
  while (!chunks_.empty() && pending.size() < limit_) {
    queued_ -= chunks_.front().size();
    pending.append(chunks_.front());
    chunks_.pop_front();
  }
  held_ = 0;
  arrived_ = !chunks_.empty();
  return {sender_gone_ && chunks_.empty(), false, 0};
}

base::Status start_session_threads(pty::Fd reader, pty::Fd writer, std::shared_ptr<InputQueue> input,
                                   std::shared_ptr<OutputWindow> window, std::string id,
                                   std::shared_ptr<webview::Emitter> emitter) {
  auto output = std::make_shared<ChunkChannel>(kFlushAt, kQuiet);
  try {
    std::thread([output, window, emitter = std::move(emitter), id = std::move(id)] {
      try {
        coalesce_and_emit(*output, *window, *emitter, id);
      } catch (...) {
      }
      output->close_receiver();
    }).detach();
  } catch (const std::system_error& e) {
    return base::Err(e.what());
  }
  try {
    std::thread([output, input, window, fd = reader.release()] {
      try {
        run_reader(pty::Fd(fd), *output, *window);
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
    std::thread([input, window, output, fd = writer.release()] {
      try {
        run_writer(pty::Fd(fd), *input, *window, *output);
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
