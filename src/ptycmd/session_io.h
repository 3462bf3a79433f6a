// The threads of a session and what they share (internal to ptycmd).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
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
  void close_sender();
  void close_receiver();

  // The terminal dropped the output it held on an interrupt: the chunks sent so far are
  // dropped as well, and the receiver hears of it at once. Chunks sent later are kept.
  void discard_sent();

  struct Received {
    bool ended = false;      // the sender is gone and nothing is left to receive
    bool discarded = false;  // output was dropped since the last call: `pending` is emptied
    std::size_t dropped = 0;  // bytes dropped, `pending`'s included
  };
  // Waits until the chunks that arrived since the last call are followed by `quiet` without
  // another, or until `pending` and the waiting chunks hold `limit` bytes, or until the sender
  // is gone; then appends waiting chunks to `pending` until it holds `limit` bytes or more.
  // After discard_sent() it returns at once instead, with `pending` emptied and nothing added.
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
  bool discarded_ = false;        // discard_sent() since the last receive()
  std::size_t dropped_ = 0;       // bytes it dropped
};

// Whether writing `input` to a terminal in mode `mode` makes its line discipline send a signal
// (the interrupt, quit or suspend character with ISIG set) and, NOFLSH being clear, drop the
// output queued for the reader, as Linux does. `literal` carries a literal-next character
// (IEXTEN in canonical mode) at the end of one input over to the next.
bool drops_output(const termios& mode, std::string_view input, bool& literal);

// How much of a session's output may be on its way to the page: read from the terminal but
// not yet acknowledged by the page. At the limit the reader stops reading, so a program
// that floods its terminal is held back by the terminal itself instead of filling the memory
// of this process and the page's. Output read but not yet sent counts in bytes, output sent
// but not yet acknowledged in UTF-16 code units (the page's measure of text); both stand for
// about as much memory.
class OutputWindow {
 public:
  // The page acknowledges output as it arrives while it holds a bounded backlog for its
  // emulator (dropped, not drawn, when the user interrupts the program), and beyond that as the
  // emulator processes it. So the window is mostly output on its way to the page, and is kept
  // small: the page's replies and the interrupt's notice queue behind it.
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
  // The coalescer: `bytes` of what was read were dropped unsent.
  void discard(std::size_t bytes);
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
// descriptors of the terminal's master side, owned from now on) and its coalescer, which sends
// the output of session `id` through `emitter`. Fails with the system's reason when a thread
// cannot be started; the threads already started end with the terminal or when `window` stops.
base::Status start_session_threads(pty::Fd reader, pty::Fd writer, std::shared_ptr<InputQueue> input,
                                   std::shared_ptr<OutputWindow> window, std::string id,
                                   std::shared_ptr<webview::Emitter> emitter);

}  // namespace norvi::ptycmd
