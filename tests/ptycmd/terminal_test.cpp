// Terminal sessions through the real command table, with SHELL=/bin/sh and real ptys.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "ptycmd/pty_manager.h"
#include "ptycmd/session_io.h"
#include "support/event_recorder.h"
#include "support/fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

std::vector<RecordedEvent> events_in(const std::vector<RecordedEvent>& all, const std::string& id,
                                     const std::string& name = "pty://output") {
  std::vector<RecordedEvent> out;
  for (auto& e : all)
    if (e.name == name && e.payload["id"] == id) out.push_back(e);
  return out;
}

std::string output_in(const std::vector<RecordedEvent>& all, const std::string& id) {
  std::string text;
  for (auto& e : events_in(all, id)) text += e.payload["data"].get<std::string>();
  return text;
}

bool process_gone(pid_t pid) {
  // Gone entirely: a zombie would still have its /proc entry.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

std::size_t utf16_units(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

class TerminalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SHELL", "/bin/sh", 1); }

  TerminalTest() {
    // As the page does once its emulator has written each piece, unless a test holds back.
    host.recorder().on_event([this](const RecordedEvent& e) {
      if (e.name == "pty://output" && acking)
        host.call("pty_ack", {{"id", e.payload["id"]}, {"written", utf16_units(e.payload["data"])}});
    });
  }

  ~TerminalTest() override { host.recorder().on_event(nullptr); }

  CommandHost host;
  TempDir dir;
  std::atomic<bool> acking{true};

  std::string spawn(int cols = 80, int rows = 24) {
    CmdReply r = host.call("pty_spawn", {{"cwd", dir.str()}, {"cols", cols}, {"rows", rows}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.ok ? r.value.get<std::string>() : "";
  }
  void write(const std::string& id, const std::string& data) {
    CmdReply r = host.call("pty_write", {{"id", id}, {"data", data}});
    ASSERT_TRUE(r.ok) << r.value;
  }
  std::string output(const std::string& id) { return output_in(host.recorder().events(), id); }
  // Waits until the session's output so far matches `pattern`; returns its first group.
  std::string await(const std::string& id, const std::string& pattern) {
    std::regex re(pattern);
    bool found = host.recorder().wait_until(
        [&](auto& ev) {
          std::string text = output_in(ev, id);
          return std::regex_search(text, re);
        },
        15s);
    std::string text = output(id);
    std::smatch m;
    EXPECT_TRUE(found) << "no match for " << pattern << " in:\n" << text;
    if (!std::regex_search(text, m, re)) return "";
    return m.size() > 1 ? m[1].str() : m[0].str();
  }
  bool await_exit(const std::string& id) {
    return host.recorder().wait_until([&](auto& ev) { return !events_in(ev, id, "pty://exit").empty(); }, 15s);
  }
};

TEST_F(TerminalTest, ShellStartsInTheFolderWithTermAndSize) {
  std::string id = spawn(100, 30);
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(pty-\d+-\d+)"))) << id;
  // The markers keep the echoed command line from matching.
  write(id, "echo \"<$(pwd)>\"; echo \"<$TERM $COLORTERM>\"; echo \"<$(stty size)>\"\n");
  EXPECT_EQ(await(id, "<(/[^>]*)>"), dir.str());
  EXPECT_EQ(await(id, "<(xterm[^>]*)>"), "xterm-256color truecolor");
  EXPECT_EQ(await(id, "<(\\d+ \\d+)>"), "30 100");

  ASSERT_TRUE(host.call("pty_resize", {{"id", id}, {"cols", 120}, {"rows", 40}}).ok);
  write(id, "echo \"[$(stty size)]\"\n");
  EXPECT_EQ(await(id, "\\[(40 120)\\]"), "40 120");
  ASSERT_TRUE(host.call("pty_resize", {{"id", id}, {"cols", 0}, {"rows", 0}}).ok);
  write(id, "echo \"{$(stty size)}\"\n");
  EXPECT_EQ(await(id, "\\{(\\d+ \\d+)\\}"), "1 1");
  host.call("pty_kill", {{"id", id}});
}

TEST_F(TerminalTest, ZeroSizeOpensOneByOne) {
  std::string id = spawn(0, 0);
  write(id, "echo \"<$(stty size)>\"\n");
  EXPECT_EQ(await(id, "<(\\d+ \\d+)>"), "1 1");
  host.call("pty_kill", {{"id", id}});
}

TEST_F(TerminalTest, SplitCharacterArrivesWholeAndInvalidBytesBecomeReplacements) {
  std::string id = spawn();
  // The first byte of "é" alone, then a pause far longer than the quiet period.
  write(id, "printf '<\\303'; sleep 0.3; printf '\\251>'; printf '[a\\377\\376b]\\n'; printf '{\\042\\134\\033\\011\\001}'; echo '<do''ne>'\n");
  await(id, "<done>");
  std::string text = output(id);
  EXPECT_NE(text.find("<é>"), std::string::npos) << text;
  EXPECT_NE(text.find("[a\xEF\xBF\xBD\xEF\xBF\xBD" "b]"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"\\\x1b\t\x01}"), std::string::npos) << text;  // quoted and escaped in the payload
  for (auto& e : events_in(host.recorder().events(), id)) EXPECT_FALSE(e.payload["data"].get<std::string>().empty());
  host.call("pty_kill", {{"id", id}});
}

TEST_F(TerminalTest, LargeOutputArrivesInFewEvents) {
  std::string id = spawn();
  write(id, "stty -echo; head -c 102400 /dev/zero | tr '\\0' '\\170'; echo '<e''nd>'\n");
  await(id, "<end>");
  std::size_t xs = 0, carrying = 0;
  for (auto& e : events_in(host.recorder().events(), id)) {
    std::string data = e.payload["data"].get<std::string>();
    std::size_t n = std::count(data.begin(), data.end(), 'x');
    xs += n;
    if (n > 0) ++carrying;
  }
  EXPECT_EQ(xs, 102400u);
  // 32 KiB pieces make about four; pieces per read would make thirty or more.
  EXPECT_LE(carrying, 15u);
  host.call("pty_kill", {{"id", id}});
}

TEST_F(TerminalTest, BinaryOutputDoesNotBackUp) {
  std::string id = spawn();
  // 2 MiB of bytes that are mostly invalid UTF-8 must pass in large pieces, not a byte a flush.
  write(id, "stty raw -echo; head -c 2097152 /dev/urandom; stty sane; echo '<e''nd>'\n");
  await(id, "<end>");
  EXPECT_LE(events_in(host.recorder().events(), id).size(), 400u);
  host.call("pty_kill", {{"id", id}});
}

TEST_F(TerminalTest, KillEndsTheShellWithNoZombieAndExitComesLast) {
  std::string id = spawn();
  write(id, "echo \"<$$>\"\n");
  pid_t pid = std::stoi(await(id, "<(\\d+)>"));
  CmdReply r = host.call("pty_kill", {{"id", id}});
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  ASSERT_TRUE(await_exit(id));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(pid));
  auto all = host.recorder().events();
  std::vector<RecordedEvent> mine;
  for (auto& e : all)
    if (e.payload.is_object() && e.payload["id"] == id) mine.push_back(e);
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(mine.back().name, "pty://exit");
  // Ended by the hang-up, which the shell does not survive.
  EXPECT_EQ(mine.back().payload, json({{"id", id}, {"code", -SIGHUP}}));
  EXPECT_EQ(mine.back().window, "");  // sent to every window
  // The session is gone from the table.
  CmdReply w = host.call("pty_write", {{"id", id}, {"data", "x"}});
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.value, "no such pty session");
}

TEST_F(TerminalTest, ShellThatExitsIsReapedAndStaysInTheTable) {
  std::string id = spawn();
  write(id, "echo \"<$$>\"; exit\n");
  pid_t pid = std::stoi(await(id, "<(\\d+)>"));
  ASSERT_TRUE(await_exit(id));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(pid));
  // Still in the table: writing reports the terminal's failure, not an unknown session.
  CmdReply w = host.call("pty_write", {{"id", id}, {"data", "x"}});
  EXPECT_FALSE(w.ok);
  EXPECT_NE(w.value, "no such pty session");
  EXPECT_TRUE(host.call("pty_resize", {{"id", id}, {"cols", 10}, {"rows", 10}}).ok);
  EXPECT_TRUE(host.call("pty_kill_all", json::object()).ok);
  EXPECT_EQ(host.call("pty_resize", {{"id", id}, {"cols", 10}, {"rows", 10}}).value, "no such pty session");
}

TEST_F(TerminalTest, WriteNeverWaitsForAShellThatReadsNothing) {
  std::string id = spawn();
  write(id, "stty raw -echo; echo '<ready>'; sleep 30\n");
  await(id, "<ready>");
  std::string big(1 << 20, 'y');
  auto call = std::async(std::launch::async, [&] { return host.call("pty_write", {{"id", id}, {"data", big}}); });
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready) << "pty_write waited for the terminal";
  EXPECT_TRUE(call.get().ok);
  // The table is free for the other commands meanwhile.
  EXPECT_TRUE(host.call("pty_resize", {{"id", id}, {"cols", 90}, {"rows", 20}}).ok);
  host.call("pty_kill", {{"id", id}});
  EXPECT_TRUE(await_exit(id));
}

TEST_F(TerminalTest, SessionsGetDistinctIdsAndKillAllEndsThemAll) {
  std::string a = spawn(), b = spawn();
  ASSERT_NE(a, b);
  auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(counter(b), counter(a) + 1);
  ASSERT_TRUE(host.call("pty_kill_all", json::object()).ok);
  EXPECT_TRUE(await_exit(a));
  EXPECT_TRUE(await_exit(b));
}

std::size_t units_sent(const std::vector<RecordedEvent>& all, const std::string& id) {
  std::size_t n = 0;
  for (auto& e : events_in(all, id)) n += utf16_units(e.payload["data"]);
  return n;
}

TEST_F(TerminalTest, ReaderStopsWhileTheWindowOfUnacknowledgedOutputIsFull) {
  constexpr std::size_t kWindow = norvi::ptycmd::OutputWindow::kLimit;
  std::string id = spawn();
  write(id, "stty -echo; echo '<re''ady>'\n");
  await(id, "<ready>");
  acking = false;
  std::size_t before = units_sent(host.recorder().events(), id);
  // The ack for the marker itself may have gone out already or not: what is outstanding
  // from here on is at most what follows.
  write(id, "head -c 3000000 /dev/zero | tr '\\0' x; echo '<d''one>'\n");
  auto sent = [&] { return units_sent(host.recorder().events(), id) - before; };
  ASSERT_TRUE(host.recorder().wait_until([&](auto& ev) { return units_sent(ev, id) - before >= kWindow - 65536; }));
  std::this_thread::sleep_for(300ms);
  std::size_t held = sent();
  // One read more than the window at most, then nothing until the page answers.
  EXPECT_LE(held, kWindow + 8192);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sent(), held);
  EXPECT_EQ(output(id).find("<done>"), std::string::npos);

  // Acknowledging lets the rest through.
  acking = true;
  ASSERT_TRUE(host.call("pty_ack", {{"id", id}, {"written", held + 1000}}).ok);
  await(id, "<done>");
  std::string all = output(id);
  EXPECT_EQ(std::count(all.begin(), all.end(), 'x'), 3000000);
  host.call("pty_kill", {{"id", id}});
}

// An interrupt drops nothing that was read from the terminal: only the terminal itself flushes
// what it still holds (when its mode says so). A program floods until the reader stops, then
// ^C is typed; output written after the interrupt always arrives in full, and the terminal's
// status reports never show up as output.
TEST_F(TerminalTest, AnInterruptDropsOnlyWhatTheTerminalItselfFlushed) {
  constexpr std::size_t kWindow = norvi::ptycmd::OutputWindow::kLimit;
  constexpr std::size_t kFlood = 3 * kWindow / 2 + 1000000;
  constexpr std::size_t kAfter = 300000;
  // Q floods; Z is written only once the flood has ended, by the trap or after the read.
  const std::string after = "head -c " + std::to_string(kAfter) + " /dev/zero | tr '\\0' Z; echo '<af''ter>'";
  dir.write("flood.sh", "trap \"head -c " + std::to_string(kAfter) + " /dev/zero | tr '\\\\0' Z; echo '<af''ter>'; exit 0\" INT\n" +
                            "head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' Q\nread line\n" + after + "\n");
  struct Case {
    const char* mode;
    bool kernel_flushes;
  } cases[] = {{"isig -noflsh", true}, {"-isig", false}, {"isig noflsh", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string id = spawn();
    write(id, "echo '<re''ady>'\n");
    await(id, "<ready>");
    acking = false;
    std::size_t before = units_sent(host.recorder().events(), id);
    write(id, std::string("stty ") + c.mode + "; sh flood.sh\n");
    ASSERT_TRUE(host.recorder().wait_until([&](auto& ev) { return units_sent(ev, id) - before >= kWindow - 65536; }));
    std::this_thread::sleep_for(300ms);
    // Everything read by now is on its way: sent, or in the window.
    std::size_t read_before = units_sent(host.recorder().events(), id) - before;
    write(id, "\x03\n");
    acking = true;
    ASSERT_TRUE(host.call("pty_ack", {{"id", id}, {"written", uint64_t(1) << 40}}).ok);
    await(id, "<after>");

    std::string text;
    for (auto& e : events_in(host.recorder().events(), id)) {
      EXPECT_FALSE(e.payload.contains("discard"));
      text += e.payload["data"].get<std::string>();
    }
    auto qs = static_cast<std::size_t>(std::count(text.begin(), text.end(), 'Q'));
    EXPECT_GE(qs, read_before - 200);  // the shell's own echo is in there too
    EXPECT_EQ(std::count(text.begin(), text.end(), 'Z'), kAfter);
    EXPECT_EQ(text.find_first_of(std::string("\0\x01\x02\x04\x08", 5)), std::string::npos);
    if (c.kernel_flushes) {
      EXPECT_LT(qs, kFlood);
    }
    // Without ISIG the ^C is a plain byte for the program: the flood runs to its end.
    if (std::string(c.mode) == "-isig") {
      EXPECT_EQ(qs, kFlood);
    }
    host.call("pty_kill", {{"id", id}});
  }
}

TEST_F(TerminalTest, ExitCarriesTheShellsExitStatus) {
  struct Case {
    std::string input;
    int code;
  } cases[] = {{"exit 3\n", 3}, {"kill -9 $$\n", -9}, {"exit\n", 0}};
  for (const auto& c : cases) {
    std::string id = spawn();
    write(id, c.input);
    ASSERT_TRUE(await_exit(id));
    auto exits = events_in(host.recorder().events(), id, "pty://exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].payload, json({{"id", id}, {"code", c.code}})) << c.input;
    host.call("pty_kill", {{"id", id}});
  }
}

// A shell that lets go of its terminal and runs on has not exited: its exit comes when it ends,
// with its own status, and only then (the terminal's output ended long before).
TEST_F(TerminalTest, ExitWaitsForAShellThatClosedItsTerminalAndCarriesItsStatus) {
  std::string id = spawn();
  write(id, "exec sh -c 'echo \"<let\"\"go>\"; exec </dev/null >/dev/null 2>&1; sleep 3; exit 9'\n");
  await(id, "<letgo>");
  auto let_go = std::chrono::steady_clock::now();
  ASSERT_TRUE(await_exit(id));
  EXPECT_GT(std::chrono::steady_clock::now() - let_go, 2500ms) << "an exit was reported while the shell ran";
  auto exits = events_in(host.recorder().events(), id, "pty://exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].payload, json({{"id", id}, {"code", 9}}));
  host.call("pty_kill", {{"id", id}});
}

// The index of the session's exit among its events, and the output before and after it.
struct AroundExit {
  std::size_t exits = 0;
  json exit;
  std::string before, after;
};

AroundExit around_exit(const std::vector<RecordedEvent>& all, const std::string& id) {
  AroundExit r;
  for (auto& e : all) {
    if (!e.payload.is_object() || e.payload["id"] != id) continue;
    if (e.name == "pty://exit") {
      ++r.exits;
      r.exit = e.payload;
    } else if (e.name == "pty://output") {
      (r.exits ? r.after : r.before) += e.payload["data"].get<std::string>();
    }
  }
  return r;
}

// A shell that exits while a job it started still holds the terminal: the exit is reported as
// the shell ends, with its status, after all the shell wrote; the job's later output follows
// the exit; the terminal takes no input from then on; closing the session then signals no one,
// since nothing is on the terminal any more (the job, of the old shell's session, left it as
// the shell ended).
TEST_F(TerminalTest, ExitFollowsTheShellWhileAJobStillHoldsTheTerminal) {
  std::string id = spawn();
  write(id,
        "sh -c 'trap \"echo HUP >> hup.txt\" HUP TERM; echo \"<job $$>\"; sleep 2; echo \"<la\"\"te>\"; "
        "sleep 60 & wait' & echo '<b''ye>'; exit 4\n");
  pid_t job = std::stoi(await(id, "<job (\\d+)>"));
  ASSERT_TRUE(await_exit(id));
  await(id, "<late>");
  AroundExit seen = around_exit(host.recorder().events(), id);
  EXPECT_EQ(seen.exits, 1u);
  EXPECT_EQ(seen.exit, json({{"id", id}, {"code", 4}}));
  EXPECT_NE(seen.before.find("<bye>"), std::string::npos);
  EXPECT_EQ(seen.before.find("<late>"), std::string::npos);
  EXPECT_NE(seen.after.find("<late>"), std::string::npos);
  EXPECT_EQ(seen.after.find("<bye>"), std::string::npos);
  CmdReply typed = host.call("pty_write", {{"id", id}, {"data", "echo '<ty''ped>'\n"}});
  EXPECT_FALSE(typed.ok);
  EXPECT_NE(typed.value, "no such pty session");

  ASSERT_TRUE(host.call("pty_kill", {{"id", id}}).ok);
  std::this_thread::sleep_for(1500ms);  // past the grace period
  EXPECT_EQ(kill(job, 0), 0) << "the job was killed";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hup.txt")) << "the job was signalled";
  EXPECT_EQ(around_exit(host.recorder().events(), id).exits, 1u);
  EXPECT_EQ(output(id).find("<typed>"), std::string::npos);
  if (getpgid(job) == job) killpg(job, SIGKILL);
  kill(job, SIGKILL);
}

// The shell's last output can still be inside the terminal when it exits (here: the page has not
// taken what came before). It all comes before the exit, and nothing after it.
TEST_F(TerminalTest, ExitComesAfterAllTheShellWroteEvenWhenTheTerminalStillHeldIt) {
  constexpr std::size_t kWindow = norvi::ptycmd::OutputWindow::kLimit;
  constexpr std::size_t kBeyond = 10000;  // less than the terminal holds, so the shell can exit
  std::string id = spawn();
  write(id, "stty -echo; echo \"<pid $$>\"\n");
  pid_t shell = std::stoi(await(id, "<pid (\\d+)>"));
  acking = false;
  std::size_t before = units_sent(host.recorder().events(), id);
  write(id, "head -c " + std::to_string(kWindow + kBeyond) + " /dev/zero | tr '\\0' S; echo '<b''ye>'; exit 4\n");
  ASSERT_TRUE(host.recorder().wait_until([&](auto& ev) { return units_sent(ev, id) - before >= kWindow - 65536; }));
  // Gone with its last output unread, where this system's terminals hold enough for it.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (kill(shell, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(around_exit(host.recorder().events(), id).before.find("<bye>") == std::string::npos);
  acking = true;
  ASSERT_TRUE(host.call("pty_ack", {{"id", id}, {"written", uint64_t(1) << 40}}).ok);
  ASSERT_TRUE(await_exit(id));
  std::this_thread::sleep_for(100ms);
  AroundExit seen = around_exit(host.recorder().events(), id);
  EXPECT_EQ(seen.exit, json({{"id", id}, {"code", 4}}));
  EXPECT_EQ(static_cast<std::size_t>(std::count(seen.before.begin(), seen.before.end(), 'S')), kWindow + kBeyond);
  EXPECT_NE(seen.before.find("<bye>"), std::string::npos);
  EXPECT_EQ(seen.after, "");
  host.call("pty_kill", {{"id", id}});
}

// A job that floods the terminal after its shell exited: the exit still comes, and nothing of the
// flood is lost, before or after it.
TEST_F(TerminalTest, ExitComesWhileAJobFloodsTheTerminalAndNothingIsLost) {
  constexpr std::size_t kLines = 500000;
  std::string id = spawn();
  write(id, "stty -echo; echo '<re''ady>'\n");
  await(id, "<ready>");
  write(id, "(yes | head -n " + std::to_string(kLines) + "; echo '<d''one>') & exit 4\n");
  ASSERT_TRUE(await_exit(id));
  await(id, "<done>");
  std::this_thread::sleep_for(100ms);
  AroundExit seen = around_exit(host.recorder().events(), id);
  EXPECT_EQ(seen.exits, 1u);
  EXPECT_EQ(seen.exit, json({{"id", id}, {"code", 4}}));
  EXPECT_NE(seen.after.find("<done>"), std::string::npos);
  std::string all = seen.before + seen.after;
  all.erase(0, all.find("<ready>") + 7);
  EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), 'y')), kLines);
  host.call("pty_kill", {{"id", id}});
}

TEST_F(TerminalTest, KillEndsJobsThatIgnoreTheHangUpAndTheExitAlwaysComes) {
  std::string id = spawn();
  // A job in a process group of its own and a process that left the session, both ignoring
  // the hang-up and both holding the terminal.
  write(id,
        "sh -c 'trap \"\" HUP; exec sleep 60' & echo \"<job $!>\"; "
        "setsid sh -c 'trap \"\" HUP; exec sleep 3' & echo '<esc''aped>'\n");
  pid_t job = std::stoi(await(id, "<job (\\d+)>"));
  await(id, "<escaped>");
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.call("pty_kill", {{"id", id}}).ok);
  ASSERT_TRUE(await_exit(id));
  // After the grace period, not when the escaped process lets go of the terminal.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_gone(job) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(job));
  // Exit comes once.
  EXPECT_EQ(events_in(host.recorder().events(), id, "pty://exit").size(), 1u);
}

TEST_F(TerminalTest, ClosingAWindowEndsOnlyTheSessionsItStarted) {
  CmdReply other = host.call("pty_spawn", {{"cwd", dir.str()}, {"cols", 80}, {"rows", 24}}, "second");
  ASSERT_TRUE(other.ok) << other.value;
  std::string mine = spawn();
  host.state().get<norvi::ptycmd::PtyManager>().kill_owned_by("second");
  EXPECT_TRUE(await_exit(other.value));
  write(mine, "echo '<al''ive>'\n");
  await(mine, "<alive>");
  EXPECT_TRUE(events_in(host.recorder().events(), mine, "pty://exit").empty());
  host.call("pty_kill", {{"id", mine}});
}

TEST(TerminalCommands, UnknownSessionsAndArguments) {
  CommandHost host;
  struct Case {
    std::string command;
    json args;
    bool ok;
    json value;
  } cases[] = {
      {"pty_write", {{"id", "pty-1-999"}, {"data", "x"}}, false, "no such pty session"},
      {"pty_resize", {{"id", "pty-1-999"}, {"cols", 80}, {"rows", 24}}, false, "no such pty session"},
      {"pty_kill", {{"id", "pty-1-999"}}, true, nullptr},
      {"pty_ack", {{"id", "pty-1-999"}, {"written", 10}}, false, "no such pty session"},
      {"pty_ack", {{"id", "x"}, {"written", -1}}, false,
       "invalid args `written` for command `pty_ack`: invalid value: integer `-1`, expected u64"},
      {"pty_kill_all", json::object(), true, nullptr},
      {"pty_resize", {{"id", "x"}, {"cols", 80.5}, {"rows", 24}}, false,
       "invalid args `cols` for command `pty_resize`: invalid type: floating point `80.5`, expected u16"},
      {"pty_resize", {{"id", "x"}, {"cols", 65536}, {"rows", 24}}, false,
       "invalid args `cols` for command `pty_resize`: invalid value: integer `65536`, expected u16"},
      {"pty_spawn", {{"cols", 80}, {"rows", 24}}, false,
       "invalid args `cwd` for command `pty_spawn`: command pty_spawn missing required key cwd"},
  };
  for (const auto& c : cases) {
    CmdReply r = host.call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(r.value, c.value) << c.command << " " << c.args;
  }
}

// Through the headless runner, where the environment can be set per process.
TEST(TerminalRunner, SpawnFailuresAreReportedByTheCommand) {
  TempDir dir;
  struct Case {
    std::string shell, cwd, error;
  } cases[] = {
      {"/nonexistent/shell", dir.str(), "spawn shell: exec /nonexistent/shell: No such file or directory"},
      {"/bin/sh", dir.str() + "/missing", "spawn shell: chdir " + dir.str() + "/missing: No such file or directory"},
      {"", dir.str(), "spawn shell: exec : No such file or directory"},
  };
  for (const auto& c : cases) {
    auto lines = norvi_cmd_stream({{{"cmd", "pty_spawn"}, {"args", {{"cwd", c.cwd}, {"cols", 80}, {"rows", 24}}}}},
                                  {"SHELL=" + c.shell});
    ASSERT_EQ(lines.size(), 1u) << json(lines);
    EXPECT_EQ(lines[0], json({{"error", c.error}}));
  }
}

TEST(TerminalRunner, OutputThenExitEvents) {
  TempDir dir;
  auto lines = norvi_cmd_stream(
      {{{"cmd", "pty_spawn"}, {"args", {{"cwd", dir.str()}, {"cols", 80}, {"rows", 24}}}}, {{"sleep", 300}},
       {{"cmd", "pty_kill_all"}}, {{"sleep", 3000}}},
      {"SHELL=/bin/sh"});
  ASSERT_GE(lines.size(), 3u) << json(lines);
  std::string id = lines[0]["reply"];
  // The exit may come before or after the reply to the kill, but after every output event.
  std::vector<json> events;
  for (const auto& l : lines)
    if (l.contains("event")) events.push_back(l);
  ASSERT_FALSE(events.empty()) << json(lines);
  // The shell was ended by the hang-up: minus its signal's number.
  EXPECT_EQ(events.back(), json({{"event", "pty://exit"}, {"payload", {{"id", id}, {"code", -SIGHUP}}}}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), json({{"reply", nullptr}})), 1);
}

// The headless runner is a consumer like the page: it acknowledges what it printed, so output
// larger than the unacknowledged-output bound streams to its end.
TEST(TerminalRunner, AcknowledgesOutputSoLongOutputRunsToTheEnd) {
  TempDir dir;
  dir.write("flood.sh", "#!/bin/sh\nseq 1 600000\n");
  std::string shell = dir.str() + "/flood.sh";
  ASSERT_EQ(chmod(shell.c_str(), 0755), 0);
  auto lines = norvi_cmd_stream(
      {{{"cmd", "pty_spawn"}, {"args", {{"cwd", dir.str()}, {"cols", 80}, {"rows", 24}}}}, {{"sleep", 200}}},
      {"SHELL=" + shell});
  ASSERT_FALSE(lines.empty());
  std::size_t bytes = 0;
  bool exited = false;
  for (const auto& l : lines) {
    if (l.value("event", "") == "pty://output") bytes += l["payload"]["data"].get<std::string>().size();
    if (l.value("event", "") == "pty://exit") exited = true;
  }
  EXPECT_GT(bytes, 4u << 20);  // seq's 3.9 MB with a carriage return before each line feed
  EXPECT_TRUE(exited);
}

TEST(LoginShell, FallsBackWhenShellIsUnset) {
  const char* saved = std::getenv("SHELL");
  std::string keep = saved ? saved : "";
  unsetenv("SHELL");
  std::string shell = norvi::ptycmd::login_shell();
  if (saved) setenv("SHELL", keep.c_str(), 1);
  if (access("/bin/zsh", X_OK) == 0) {
    EXPECT_EQ(shell, "/bin/zsh");
  } else {
    // Debian has no zsh by default: the account's own shell, which exists.
    EXPECT_NE(shell, "/bin/zsh");
    EXPECT_EQ(access(shell.c_str(), X_OK), 0) << shell;
  }
}

}  // namespace
