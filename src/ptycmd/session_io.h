// The two threads of a session and what they share (internal to ptycmd).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "pty/pty.h"
#include "webview/host.h"

namespace norvi::ptycmd {

// Input waiting for the terminal, written by the session's writer thread whenever the
// terminal takes it. Unbounded: a shell that reads nothing only makes the queue grow.
class InputQueue {
 public:
  // Fails with the reason the terminal stopped taking input.
  base::Status push(std::string_view data);
  // Waits for input and moves it into `out` (empty); false once the queue is closed.
  bool wait_take(std::string& out);
  // No more input is taken; later pushes fail with `error`'s text.
  void close(int error);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string pending_;
  int error_ = 0;  // non-zero once closed
};

// Output chunks from the reader thread to the coalescer. The receiver is woken only when it has
// something to do (the first chunk after a pause, a full batch, the end), not for every chunk.
class ChunkChannel {
 public:
  ChunkChannel(std::size_t limit, std::chrono::milliseconds quiet) : limit_(limit), quiet_(quiet) {}
  // False once the receiver is gone.
  bool send(std::string chunk);
  void close_sender();
  void close_receiver();

  // Waits until the chunks that arrived since the last call are followed by `quiet` without
  // another, or until `pending` and the waiting chunks hold `limit` bytes, or until the sender
  // is gone; then appends waiting chunks to `pending` until it holds `limit` bytes or more.
  // Returns true when the sender is gone and nothing is left to receive.
  bool receive(std::string& pending);

 private:
  using Clock = std::chrono::steady_clock;
  const std::size_t limit_;
  const std::chrono::milliseconds quiet_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  std::size_t queued_ = 0;        // bytes in chunks_
  std::size_t held_ = 0;          // bytes the receiver held when it went to sleep
  bool receiver_idle_ = false;    // asleep with no chunk to wait on
  bool arrived_ = false;          // a chunk came since the last receive() returned
  Clock::time_point last_arrival_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// Starts the session's reader on `reader`, its writer on `writer` (both descriptors of the
// terminal's master side, owned from now on) and its coalescer, which sends the output of
// session `id` through `emitter`. Fails with the system's reason when a thread cannot be
// started; the threads already started end with the terminal.
base::Status start_session_threads(pty::Fd reader, pty::Fd writer, std::shared_ptr<InputQueue> input,
                                   std::string id, std::shared_ptr<webview::Emitter> emitter);

}  // namespace norvi::ptycmd
