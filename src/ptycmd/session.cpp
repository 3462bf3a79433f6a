#include <fcntl.h>
#include <poll.h>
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

// Reads the terminal's output and writes its queued input until the output ends. Reads come
// first and poll() only when there is nothing to read, which saves a system call per read
// while output streams.
void run_io(pty::Fd master, InputQueue& input, ChunkChannel& output) {
  int fd = master.get();
  // Non-blocking so that a full input buffer never holds up reading, nor the other way round.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  std::size_t written = 0;
  char buf[kReadSize];
  for (;;) {
    if (written == out.size() && input.has_pending()) {
      out.clear();
      written = 0;
      input.take(out);
    }
    if (written < out.size()) {
      ssize_t n = write(fd, out.data() + written, out.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        input.close(errno);
        out.clear();
        written = 0;
      }
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (!output.send(std::string(buf, static_cast<std::size_t>(n)))) break;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // EIO: the terminal's other side is gone
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (written < out.size() ? POLLOUT : 0)), 0},
                     {input.wake_fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = read(input.wake_fd(), &count, sizeof count);
    }
  }
  input.close(EIO);
  output.close_sender();
}

// Appends `text` (valid UTF-8) as a JSON string. Output events carry up to 32 KiB each and
// stream at terminal speed, so this skips the general serialiser's per-byte UTF-8 checks.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void send_output(webview::Emitter& emitter, const std::string& id, const std::string& text) {
  if (text.empty()) return;
  std::string payload;
  payload.reserve(text.size() + text.size() / 8 + id.size() + 24);
  payload.append("{\"id\":");
  append_json_string(payload, id);
  payload.append(",\"data\":");
  append_json_string(payload, text);
  payload.push_back('}');
  emitter.emit_all("pty://output", std::move(payload));
}

// Gathers output until 8 ms pass without any or 32 KiB are held, sends it, and after the last
// output sends "pty://exit".
void coalesce_and_emit(ChunkChannel& output, webview::Emitter& emitter, const std::string& id) {
  std::string pending;
  pending.reserve(kFlushAt);
  while (!output.receive(pending)) send_output(emitter, id, flush_pending(pending, false));
  send_output(emitter, id, flush_pending(pending, true));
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

InputQueue::InputQueue() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

InputQueue::~InputQueue() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

base::Status InputQueue::push(std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    if (error_) return base::Err(std::strerror(error_));
    pending_.append(data);
    has_pending_.store(true, std::memory_order_release);
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  return {};
}

void InputQueue::take(std::string& out) {
  std::lock_guard lock(mutex_);
  if (out.empty())
    out.swap(pending_);
  else
    out.append(pending_);
  pending_.clear();
  has_pending_.store(false, std::memory_order_release);
}

void InputQueue::close(int error) {
  std::lock_guard lock(mutex_);
  if (!error_) error_ = error;
  pending_.clear();
  has_pending_.store(false, std::memory_order_release);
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

void ChunkChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  chunks_.clear();
  queued_ = 0;
}

bool ChunkChannel::receive(std::string& pending) {
  std::unique_lock lock(mutex_);
  held_ = pending.size();
  while (!sender_gone_ && held_ + queued_ < limit_) {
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
  while (!chunks_.empty() && pending.size() < limit_) {
    queued_ -= chunks_.front().size();
    pending.append(chunks_.front());
    chunks_.pop_front();
  }
  held_ = 0;
  arrived_ = !chunks_.empty();
  return sender_gone_ && chunks_.empty();
}

base::Status start_session_threads(pty::Fd master, std::shared_ptr<InputQueue> input, std::string id,
                                   std::shared_ptr<webview::Emitter> emitter) {
  auto output = std::make_shared<ChunkChannel>(kFlushAt, kQuiet);
  try {
    std::thread([output, emitter = std::move(emitter), id = std::move(id)] {
      try {
        coalesce_and_emit(*output, *emitter, id);
      } catch (...) {
      }
      output->close_receiver();
    }).detach();
  } catch (const std::system_error& e) {
    return base::Err(e.what());
  }
  try {
    std::thread([output, input, fd = master.release()]() mutable {
      try {
        run_io(pty::Fd(fd), *input, *output);
      } catch (...) {
        input->close(EIO);
        output->close_sender();
      }
    }).detach();
  } catch (const std::system_error& e) {
    output->close_sender();  // the coalescer sends "pty://exit" and ends
    return base::Err(e.what());
  }
  return {};
}

Session::Session(std::shared_ptr<pty::Child> child, pty::Fd master, std::shared_ptr<InputQueue> input)
    : child_(std::move(child)), master_(std::move(master)), input_(std::move(input)) {}

Session::~Session() = default;

base::Status Session::write(std::string_view data) { return input_->push(data); }

base::Status Session::resize(pty::Size size) { return pty::resize(master_.get(), size); }

void Session::kill() { child_->kill(); }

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

void PtyManager::kill_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) session->kill();
  sessions_.clear();
}

std::size_t PtyManager::size() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace norvi::ptycmd
