// The threads of a session and what they share (internal to ptycmd).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <termios.h>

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
  // Everything the shell wrote has been sent: what follows is output of programs it left on
  // the terminal.
  void end_of_shell();
  void close_sender();
  void close_receiver();

  enum class Received {
    Output,      // more may follow
    ShellEnded,  // `pending` ends with the last of the shell's output
    End,         // the sender is gone and nothing is left to receive
  };
  // Waits until the chunks that arrived since the last call are followed by `quiet` without
  // another, or until `pending` and the waiting chunks hold `limit` bytes, or until the end of
  // the shell's output or of all output is known; then appends waiting chunks to `pending`
  // until it holds `limit` bytes or more, never past the end of the shell's output.
  Received receive(std::string& pending);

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
  // Once the shell's output has ended: how many of `chunks_` are still the shell's.
  std::optional<std::size_t> shells_left_;
};

// How much of a session's output may be on its way to the page: read from the terminal but
// not yet acknowledged by the page. At the limit the reader stops reading, so a program
// that floods its terminal is held back by the terminal itself instead of filling the memory
// of this process and the page's. Output read but not yet sent counts in bytes, output sent
// but not yet acknowledged in UTF-16 code units (the page's measure of text); both stand for
// about as much memory.
class OutputWindow {
 public:
  // The page acknowledges output once its emulator has processed it, so the window is all the
  // output between the terminal and the screen: what the screen must still draw after the user
  // interrupts a flood, and what the page's replies queue behind. It is kept small for that,
  // and large enough that acknowledgements in flight do not starve a fast stream.
  static constexpr std::size_t kLimit = 256u << 10;

  explicit OutputWindow(std::size_t limit = kLimit);
  ~OutputWindow();
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;
  // Fails with the system's reason when the wake-up descriptor cannot be made.
  base::Status init();

  // The reader: waits while the window is full; false once stopped.
  bool wait_room();
  void read(std::size_t bytes);
  // The coalescer: `bytes` of what was read went out as text of `units` code units.
  void sent(std::size_t bytes, std::size_t units);
  // The page: `units` code units of output are written. More than is outstanding counts as
  // all of it.
  void acknowledge(std::size_t units);
  // Ends the session's reader and writer wherever they wait; the output then ends.
  void stop();
  // Readable once stopped, for waits on the terminal.
  int wake_fd() const { return wake_fd_; }
  std::size_t outstanding();

 private:
  const std::size_t limit_;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t held_ = 0;     // bytes read, not yet sent
  std::size_t unacked_ = 0;  // code units sent, not yet written by the page
  bool stopped_ = false;
};


// Starts the session's reader on `reader`, its writer on `writer` (both non-blocking
// descriptors of the terminal's master side in packet mode, owned from now on) and its
// coalescer, which sends the output of session `id` through `emitter`, the exit of `shell`
// once it has exited and all it wrote has been sent, and after that what programs the shell
// left running still write to the terminal. Fails with the system's reason when a thread
// cannot be started; the threads already started end with the terminal or when `window` stops.
base::Status start_session_threads(pty::Fd reader, pty::Fd writer, std::shared_ptr<InputQueue> input,
                                   std::shared_ptr<OutputWindow> window, std::string id,
                                   std::shared_ptr<webview::Emitter> emitter, std::shared_ptr<pty::Child> shell);

}  // namespace norvi::ptycmd
