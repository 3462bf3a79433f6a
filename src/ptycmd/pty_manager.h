// The terminal sessions of the whole process, keyed by session id, behind one mutex.
//
// Each session runs the login shell on a pseudo-terminal with threads of its own: the reader
// (output in pieces of at most 8 KiB, and only while less than a bounded amount waits for the
// page's acknowledgement), the coalescer, which sends the output to every window as
// "pty://output" after 8 ms of quiet or once 32 KiB are gathered, and the writer, which writes
// queued input whenever the terminal takes it. None of them takes the table's lock.
// "pty://exit" follows the shell's own exit, after all it wrote, not the end of the terminal's
// output: jobs it left running may hold the terminal much longer. What they write after it is
// sent as "pty://output" of the session, after the exit, until the terminal closes; from the
// exit on the terminal takes no input. A session remembers the window that started it: it ends
// when that window closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "pty/pty.h"
#include "webview/host.h"

namespace norvi::ptycmd {

class InputQueue;
class OutputWindow;

// What the table keeps of one session: the shell, the master side for resizing, the input
// queue of the session's writer thread, the window of output not yet acknowledged and the
// label of the window that started it.
class Session {
 public:
  Session(std::shared_ptr<pty::Child> child, pty::Fd master, std::shared_ptr<InputQueue> input,
          std::shared_ptr<OutputWindow> window, std::string owner);
  ~Session();
  // Queues `data` for the terminal and returns at once, so a shell that reads no input
  // never stalls the caller. Fails with the system's reason once the terminal takes no more
  // input (its output has ended, or a write failed).
  base::Status write(std::string_view data);
  base::Status resize(pty::Size size);
  // The page has taken `units` UTF-16 code units of this session's output.
  void acknowledge(std::size_t units);
  // Hangs up the shell's whole session (what still runs a second later is killed, and the
  // terminal is closed); output still pending and "pty://exit" (unless sent already) follow as
  // usual.
  void kill();
  // What kill() runs once the grace period has passed.
  std::function<void()> after_grace() const;
  const pty::Child& child() const { return *child_; }
  std::shared_ptr<pty::Child> child_ptr() const { return child_; }
  const std::string& owner() const { return owner_; }

 private:
  std::shared_ptr<pty::Child> child_;
  pty::Fd master_;
  std::shared_ptr<InputQueue> input_;
  std::shared_ptr<OutputWindow> window_;
  std::string owner_;
};

// Registered once at start-up as shared state. C++ mutexes carry no poisoned state, so the
// lock here cannot fail.
class PtyManager {
 public:
  void insert(const std::string& id, std::shared_ptr<Session> session);
  // Inserts `session` unless the window `owner_life` stands for is gone (none: a window that
  // stays open); false when it is. Checked with the table locked, the lock kill_owned_by takes:
  // a session inserted here is either refused or ended with its window.
  bool insert_for(const std::string& id, std::shared_ptr<Session> session,
                  const std::shared_ptr<const webview::WindowLife>& owner_life);
  // Runs `fn` on the session `id` with the table locked; "no such pty session" without one.
  base::Status with_session(const std::string& id, const std::function<base::Status(Session&)>& fn);
  // Removes `id` (none: nothing) and hangs up its shell, with the table locked.
  void kill(const std::string& id);
  void kill_all();
  // Ends the sessions that the window `label` started (the window is gone).
  void kill_owned_by(const std::string& label);
  // For the end of the process: hangs up every session and waits up to `grace` for them to
  // end before killing what is left.
  void end_all_now(std::chrono::milliseconds grace);

 private:
  void kill_where(const std::function<bool(const Session&)>& which);
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

// The number of UTF-16 code units of `text` (valid UTF-8): the measure in which the page
// acknowledges output.
std::size_t utf16_length(std::string_view text);

// The command functions.
// `owner` is the label of the calling window and `owner_life` its life: a spawn for a window
// that is gone (closed while the call waited its turn, or while it ran) leaves no shell behind.
base::Result<std::string> pty_spawn(PtyManager& manager, std::shared_ptr<webview::Emitter> emitter,
                                    const std::string& owner, const std::string& cwd, uint16_t cols, uint16_t rows,
                                    std::shared_ptr<const webview::WindowLife> owner_life = nullptr);
base::Status pty_write(PtyManager& manager, const std::string& id, const std::string& data);
base::Status pty_resize(PtyManager& manager, const std::string& id, uint16_t cols, uint16_t rows);
base::Status pty_ack(PtyManager& manager, const std::string& id, uint64_t units);
base::Status pty_kill(PtyManager& manager, const std::string& id);
base::Status pty_kill_all(PtyManager& manager);

// The shell a session runs: $SHELL when set (even empty) and valid UTF-8; otherwise
// /bin/zsh when it exists, else the account's login shell, else /bin/sh.
std::string login_shell();

// Turns gathered output into the text of one "pty://output" event and empties `pending`,
// except (unless `final`) an incomplete character at its very end, kept for the next bytes.
// Each invalid sequence becomes one U+FFFD. An empty result means nothing is sent.
std::string flush_pending(std::string& pending, bool final);

}  // namespace norvi::ptycmd
