// The two threads of a session and what they share (internal to ptycmd).
#pragma once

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

// Input waiting for the terminal, written by the session's I/O thread whenever the terminal
// takes it. Unbounded: a shell that reads nothing only makes the queue grow.
class InputQueue {
 public:
  InputQueue();
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;
  // Fails with the reason the terminal stopped taking input.
  base::Status push(std::string_view data);
  int wake_fd() const { return wake_fd_; }
  // Appends the waiting input to `out`.
  void take(std::string& out);
  // No more input is taken; later pushes fail with `error`'s text.
  void close(int error);

 private:
  std::mutex mutex_;
  std::string pending_;
  int error_ = 0;  // non-zero once closed
  int wake_fd_ = -1;
};

// Output chunks from the I/O thread to the coalescer.
class ChunkChannel {
 public:
  // False once the receiver is gone.
  bool send(std::string chunk);
  void close_sender();
  void close_receiver();

  struct Received {
    bool any = false;    // at least one chunk was appended
    bool ended = false;  // the sender is gone and nothing is left
  };
  // Waits up to `quiet` for a chunk, then appends every chunk already waiting to `pending`
  // until it holds `limit` bytes or more.
  Received receive(std::string& pending, std::size_t limit, std::chrono::milliseconds quiet);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// Starts the session's I/O thread on `master` (owned from now on) and its coalescer, which
// sends the output of session `id` through `emitter`. Fails with the system's reason when a
// thread cannot be started; nothing keeps running then but what the dying shell needs.
base::Status start_session_threads(pty::Fd master, std::shared_ptr<InputQueue> input, std::string id,
                                   std::shared_ptr<webview::Emitter> emitter);

}  // namespace norvi::ptycmd
