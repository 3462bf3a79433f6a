// Fetch, pull and push through the git program against a bare repository on disk (no
// network), and the way the program is started.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "gitcmd/git_program.h"
#include "gitcmd/remote_ops.h"
#include "support/git_fixture.h"

namespace {

using nlohmann::json;
using testing_support::CmdReply;
using testing_support::GitRepo;
using testing_support::invoke;

// The commands run the git program with the process environment; point it at the fixture's
// so the user's own configuration is never read.
void use_fixture_env(const GitRepo& repo) {
  for (const std::string& kv : repo.env()) {
    auto eq = kv.find('=');
    setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
}

json root_args(const GitRepo& repo) { return {{"root", repo.root()}}; }

// The workspace repository with a bare origin, and a second clone ("teammate") of the origin.
struct Remotes {
  GitRepo repo;
  GitRepo teammate{false};
  std::string origin;
  Remotes() {
    use_fixture_env(repo);
    origin = repo.temp().str() + "/origin.git";
    repo.sh("git init -q --bare -b main " + origin);
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    repo.git({"remote", "add", "origin", origin});
    repo.git({"push", "-q", "-u", "origin", "main"});
    teammate.sh("git clone -q " + origin + " . && git config user.name Mate && "
                "git config user.email mate@example.com");
  }
  void teammate_commits(const std::string& file) {
    teammate.git({"pull", "-q", "--ff-only"});
    teammate.write(file, file + "\n");
    teammate.commit_all("teammate " + file);
    teammate.git({"push", "-q", "origin", "HEAD"});
  }
};

json op(bool ok, const std::string& message) { return {{"ok", ok}, {"message", message}}; }

bool starts_with(const json& v, const std::string& prefix) {
  return v.is_string() && v.get<std::string>().rfind(prefix, 0) == 0;
}

TEST(RemoteOps, FetchAndPullFromABareOrigin) {
  Remotes r;
  r.teammate_commits("b.txt");

  CmdReply fetched = invoke("git_fetch", root_args(r.repo));
  ASSERT_TRUE(fetched.ok) << fetched.value;
  EXPECT_EQ(fetched.value["ok"], true);
  EXPECT_TRUE(starts_with(fetched.value["message"], "Fetched the latest remote info.\n"))
      << fetched.value;
  EXPECT_EQ(r.repo.rev("origin/main"), r.teammate.rev("HEAD"));
  EXPECT_EQ(invoke("git_fetch", root_args(r.repo)).value,
            op(true, "Fetched — nothing new on the remote."));

  CmdReply pulled = invoke("git_pull", root_args(r.repo));
  EXPECT_TRUE(starts_with(pulled.value["message"], "Pulled the latest changes.\n")) << pulled.value;
  EXPECT_EQ(r.repo.rev("HEAD"), r.teammate.rev("HEAD"));
  EXPECT_EQ(invoke("git_pull", root_args(r.repo)).value,
            op(true, "Already up to date — you have the latest code."));
}

TEST(RemoteOps, PullThatCannotFastForwardIsExplained) {
  Remotes r;
  r.teammate_commits("b.txt");
  r.repo.write("c.txt", "c\n");
  r.repo.commit_all("local");
  CmdReply pulled = invoke("git_pull", root_args(r.repo));
  EXPECT_EQ(pulled.value,
            op(false,
               "Your branch and the remote have both moved on (diverged). Norvi only does safe "
               "fast-forward pulls — run `git pull` in the terminal to merge, or ask a teammate "
               "for help."));
}

// What `git pull --ff-only` does in each case, the pull does too: an upstream set but never
// fetched is fetched and pulled; an upstream deleted on the remote is not taken for up to date;
// two pulls and a fetch at once all end well.
TEST(RemoteOps, PullsTheWayThePullProgramDoes) {
  {
    Remotes r;
    r.teammate_commits("b.txt");
    r.teammate.git({"push", "-q", "origin", "HEAD:refs/heads/topic"});
    r.repo.git({"checkout", "-q", "-b", "topic"});
    r.repo.git({"config", "branch.topic.remote", "origin"});
    r.repo.git({"config", "branch.topic.merge", "refs/heads/topic"});
    CmdReply pulled = invoke("git_pull", root_args(r.repo));
    EXPECT_TRUE(starts_with(pulled.value["message"], "Pulled the latest changes.\n")) << pulled.value;
    EXPECT_EQ(r.repo.rev("HEAD"), r.teammate.rev("HEAD"));
  }
  {
    Remotes r;
    r.repo.git({"push", "-q", "-u", "origin", "main:gone"});
    r.repo.git({"checkout", "-q", "-b", "gone", "--track", "origin/gone"});
    r.repo.git({"--git-dir=" + r.origin, "branch", "-D", "gone"});
    EXPECT_EQ(invoke("git_pull", root_args(r.repo)).value,
              op(false, "This branch isn't linked to a remote branch yet — run `git push -u origin <branch>` in the "
                        "terminal once."));
  }
  {
    Remotes r;
    r.teammate_commits("b.txt");
    auto pull = [&] { return invoke("git_pull", root_args(r.repo)); };
    auto a = std::async(std::launch::async, pull);
    auto b = std::async(std::launch::async, pull);
    auto c = std::async(std::launch::async, [&] { return invoke("git_fetch", root_args(r.repo)); });
    for (CmdReply got : {a.get(), b.get(), c.get()}) EXPECT_EQ(got.value["ok"], true) << got.value;
    EXPECT_EQ(r.repo.rev("HEAD"), r.teammate.rev("HEAD"));
  }
}

TEST(RemoteOps, PushFirstPushOfANewBranchAndRejectedPush) {
  Remotes r;
  r.repo.write("c.txt", "c\n");
  r.repo.commit_all("local");
  CmdReply pushed = invoke("git_push", root_args(r.repo));
  EXPECT_EQ(pushed.value["ok"], true) << pushed.value;
  EXPECT_TRUE(starts_with(pushed.value["message"], "Pushed your commits to the remote.\n"));
  EXPECT_EQ(invoke("git_push", root_args(r.repo)).value,
            op(true, "Everything is already pushed — the remote has all your commits."));

  // A branch without upstream: the plain push fails, the retry sets the upstream.
  ASSERT_TRUE(invoke("git_create_branch", {{"root", r.repo.root()}, {"name", "feature"}}).ok);
  r.repo.write("f.txt", "f\n");
  std::string tip = r.repo.commit_all("feature");
  pushed = invoke("git_push", root_args(r.repo));
  EXPECT_EQ(pushed.value["ok"], true) << pushed.value;
  EXPECT_TRUE(starts_with(pushed.value["message"], "Pushed your commits to the remote.\n"));
  EXPECT_EQ(r.repo.git({"config", "branch.feature.remote"}), "origin\n");
  EXPECT_EQ(r.repo.git({"--git-dir=" + r.origin, "rev-parse", "feature"}), tip + "\n");

  // The remote moved on meanwhile: the push is rejected.
  r.repo.git({"checkout", "-q", "main"});
  r.teammate_commits("d.txt");
  r.repo.write("e.txt", "e\n");
  r.repo.commit_all("more local");
  EXPECT_EQ(invoke("git_push", root_args(r.repo)).value,
            op(false, "The remote has commits you don't have yet — Pull first, then Push again."));
}

TEST(RemoteOps, RefusalsBeforeTheProgramRuns) {
  GitRepo repo;
  use_fixture_env(repo);
  const std::string no_remote =
      "this repository has no remote connected (no GitHub server) — nothing to fetch or pull from";
  for (const char* cmd : {"git_fetch", "git_pull", "git_push"})
    EXPECT_EQ(invoke(cmd, root_args(repo)).value, no_remote) << cmd;
  repo.git({"remote", "add", "origin", repo.temp().str() + "/nowhere.git"});
  EXPECT_EQ(invoke("git_push", root_args(repo)).value,
            "this repository has no commits yet — commit something first, then push");
  GitRepo plain(false);
  EXPECT_EQ(invoke("git_fetch", root_args(plain)).value, "not a git repository");
}

// A loopback listener that reads what a client sends first and then closes the connection, for
// every connection until it is destroyed: a remote that hangs up.
struct HangingUpRemote {
  int listener = -1;
  int port = 0;
  std::thread thread;
  HangingUpRemote() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port = ntohs(addr.sin_port);
    thread = std::thread([fd = listener] {
      for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the listener was shut down
        char buf[4096];
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 2000) > 0) (void)!read(c, buf, sizeof buf);
        shutdown(c, SHUT_RDWR);
        close(c);
      }
    });
  }
  ~HangingUpRemote() {
    shutdown(listener, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    close(listener);
  }
};

// Pulls that cannot start, or whose remote goes away, are told in a sentence, never in git's
// words: a detached HEAD, a branch with no upstream, an upstream whose remote is gone, and a
// remote that hangs up on each transport; a fetch from that remote says the same.
TEST(RemoteOps, PullsThatCannotRunAreExplained) {
  const std::string detached = "You're not on a branch (detached HEAD) — switch to a branch first, then Pull.";
  const std::string not_linked =
      "This branch isn't linked to a remote branch yet — run `git push -u origin <branch>` in the terminal once.";
  const std::string hung_up =
      "The remote server closed the connection before it answered — try again in a moment (or check the remote URL).";
  HangingUpRemote hanging;
  ASSERT_GT(hanging.port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(hanging.port) + "/x.git";
  struct Case {
    const char* name;
    std::function<void(Remotes&)> setup;
    const std::string& message;
    bool fetch_too;
  };
  std::vector<Case> cases = {
      {"detached HEAD", [](Remotes& r) { r.repo.git({"checkout", "-q", "--detach"}); }, detached, false},
      {"no upstream", [](Remotes& r) { r.repo.git({"checkout", "-q", "-b", "topic"}); }, not_linked, false},
      {"upstream's remote gone",
       [](Remotes& r) {
         r.repo.git({"checkout", "-q", "-b", "topic"});
         r.repo.git({"config", "branch.topic.remote", "gone"});
         r.repo.git({"config", "branch.topic.merge", "refs/heads/topic"});
       },
       not_linked, false},
      {"git protocol hangs up", [&](Remotes& r) { r.repo.git({"remote", "set-url", "origin", "git://" + at}); }, hung_up,
       true},
      {"http hangs up", [&](Remotes& r) { r.repo.git({"remote", "set-url", "origin", "http://" + at}); }, hung_up,
       true},
  };
  for (const Case& c : cases) {
    Remotes r;
    c.setup(r);
    std::string head = r.repo.rev("HEAD");
    EXPECT_EQ(invoke("git_pull", root_args(r.repo)).value, op(false, c.message)) << c.name;
    if (c.fetch_too) EXPECT_EQ(invoke("git_fetch", root_args(r.repo)).value, op(false, c.message)) << c.name;
    EXPECT_EQ(r.repo.rev("HEAD"), head) << c.name;
  }
}

// The stall limit and how often it is checked, for one test; the values before come back after.
struct StallLimits {
  StallLimits(int limit_ms, int check_ms) : before(gitcmd::set_git_stall_limit_for_tests(limit_ms, check_ms)) {}
  ~StallLimits() { gitcmd::set_git_stall_limit_for_tests(before.first, before.second); }
  std::pair<int, int> before;
};

// Runs `git_fetch` on `r` with a stand-in `git` (a shell script body) first on PATH.
CmdReply fetch_with_stand_in(Remotes& r, const std::string& folder, const std::string& body) {
  std::string bin = r.repo.temp().str() + "/" + folder;
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin + "/git");
    script << "#!/bin/sh\n" << body;
  }
  std::filesystem::permissions(bin + "/git", std::filesystem::perms::owner_all);
  std::string old_path = getenv("PATH");
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  CmdReply fetched = invoke("git_fetch", root_args(r.repo));
  setenv("PATH", old_path.c_str(), 1);
  return fetched;
}

// A stand-in `git` on PATH reports how it was started: its arguments, its session, what its
// standard input held and an inherited variable.
TEST(RemoteOps, ProgramRunsInItsOwnSessionWithEmptyStdinAndInheritedEnvironment) {
  Remotes r;
  setenv("NORVI_TEST_MARK", "inherited", 1);
  CmdReply fetched = fetch_with_stand_in(r, "bin",
                                         "echo \"args:$*\"\n"
                                         "echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                         "echo \"stdin:$(cat)\"\n"
                                         "echo \"mark:$NORVI_TEST_MARK\" >&2\n");

  std::string sid = std::to_string(getsid(0));
  ASSERT_TRUE(fetched.ok) << fetched.value;
  std::string message = fetched.value["message"];
  EXPECT_EQ(message.rfind("Fetched the latest remote info.\nargs:-C " + r.repo.root() +
                              " fetch --all --prune\nsid:",
                          0),
            0u)
      << message;
  EXPECT_EQ(message.find("sid:" + sid + "\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\nstdin:\nmark:inherited"), std::string::npos) << message;
}

// A loopback listener that takes connections (they complete in the backlog) and never answers;
// its descriptor is -1 when it cannot be made.
std::pair<int, sockaddr_in> silent_listener() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) close(listener);
    return {-1, addr};
  }
  return {listener, addr};
}

// A remote that accepts the connection and then says nothing: the git program would wait for
// ever. The run is stopped once nothing in it moves for the stall limit, and a remote that
// keeps answering is not cut short by the same limit.
TEST(RemoteOps, SilentRemoteIsStoppedAndReported) {
  Remotes r;
  auto [listener, addr] = silent_listener();
  ASSERT_GE(listener, 0);
  StallLimits limits(1500, 100);

  r.teammate_commits("b.txt");
  CmdReply fetched = invoke("git_fetch", root_args(r.repo));  // the real origin still answers
  ASSERT_TRUE(fetched.ok) << fetched.value;
  EXPECT_EQ(r.repo.rev("origin/main"), r.teammate.rev("HEAD"));

  r.repo.git({"remote", "set-url", "origin", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.git"});
  for (const char* command : {"git_fetch", "git_pull", "git_push"}) {
    CmdReply stalled = invoke(command, root_args(r.repo));
    EXPECT_FALSE(stalled.ok) << command;
    EXPECT_TRUE(starts_with(stalled.value, "`git ")) << stalled.value;
    EXPECT_NE(stalled.value.get<std::string>().find("` was stopped: nothing happened for 2 seconds"), std::string::npos)
        << stalled.value;
  }
  close(listener);

  // A run longer than the limit that keeps working, first silently on the CPU, then writing.
  CmdReply busy = fetch_with_stand_in(r, "busy-bin",
                                      "end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do :; done\n"
                                      "for i in 1 2 3 4 5 6; do echo line$i; sleep 0.5; done\n");
  ASSERT_TRUE(busy.ok) << busy.value;
  EXPECT_NE(busy.value["message"].get<std::string>().find("line6"), std::string::npos) << busy.value;
}

// Quit while a fetch waits on a silent remote: the end of the process takes the git program and
// its helpers along (they are in a session of their own and would wait on for ever), the waiting
// call ends at once, and a run that would start after it does not start.
TEST(RemoteOps, TheEndOfTheProcessEndsARunThatWaits) {
  Remotes r;
  auto [listener, addr] = silent_listener();
  ASSERT_GE(listener, 0);
  r.repo.git({"remote", "set-url", "origin", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.git"});
  StallLimits limits(30000, 100);  // a failure below does not wait the full two minutes

  auto sessions = [] {
    // Processes in a session led by a child of this test process: the run's git and helpers.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      if (e.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), {});
      auto close = stat.rfind(')');
      if (close == std::string::npos || close + 2 >= stat.size()) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      long long ppid = 0, pgrp = 0, sid = 0;
      fields >> state >> ppid >> pgrp >> sid;
      if (state == "Z") continue;
      std::ifstream leader("/proc/" + std::to_string(sid) + "/stat");
      std::string lstat((std::istreambuf_iterator<char>(leader)), {});
      auto lclose = lstat.rfind(')');
      if (lclose == std::string::npos || lclose + 2 >= lstat.size()) continue;
      std::istringstream lf(lstat.substr(lclose + 2));
      std::string lstate;
      long long lppid = 0;
      lf >> lstate >> lppid;
      if (lppid == getpid()) out.insert(e.path().filename());
    }
    return out;
  };
  auto fetched = std::async(std::launch::async, [&] { return invoke("git_fetch", root_args(r.repo)); });
  // The program has reached the remote and waits.
  int connection = -1;
  for (int i = 0; i < 200 && connection < 0; ++i) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ASSERT_GE(connection, 0);
  EXPECT_FALSE(sessions().empty());
  auto asked = std::chrono::steady_clock::now();
  gitcmd::end_git_programs();
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  CmdReply ended = fetched.get();
  EXPECT_TRUE(!ended.ok || ended.value["ok"] == false) << ended.value;
  EXPECT_TRUE(sessions().empty());
  // Nothing starts any more.
  CmdReply later = invoke("git_fetch", root_args(r.repo));
  EXPECT_EQ(later.value, "`git` was not run: the application is ending");
  gitcmd::allow_git_programs_again_for_tests();
  close(connection);
  close(listener);
}

// The end of the process asks a waiting run to end first (git then takes its lock files away),
// kills one that does not within a second, and leaves a fast-forward under way to finish.
TEST(RemoteOps, TheEndOfTheProcessAsksFirstAndLetsAWriteFinish) {
  Remotes r;
  std::string bin = r.repo.temp().str() + "/end-bin";
  std::string marks = r.repo.temp().str() + "/marks";
  std::filesystem::create_directories(bin);
  {
    // fetch: waits, noting a TERM (ignored with DEAF in the environment; at once with QUICK);
    // merge: takes a while.
    std::ofstream script(bin + "/git");
    script << "#!/bin/sh\ncase \"$3\" in\n"
              "fetch) [ -n \"$QUICK\" ] && exit 0\n"
              "  if [ -n \"$DEAF\" ]; then trap '' TERM; else trap 'echo term >> " << marks << "; exit 1' TERM; fi\n"
              "  echo waiting >> " << marks << "; while :; do sleep 0.05; done;;\n"
              "merge) echo merging >> " << marks << "; sleep 1.5; echo merged >> " << marks << ";;\n"
              "esac\n";
  }
  std::filesystem::permissions(bin + "/git", std::filesystem::perms::owner_all);
  std::string old_path = getenv("PATH");
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  auto marked = [&](const std::string& word) {
    std::ifstream in(marks);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find(word) != std::string::npos;
  };
  auto wait_for = [&](const std::string& word) {
    for (int i = 0; i < 200 && !marked(word); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return marked(word);
  };
  for (bool deaf : {false, true}) {
    std::filesystem::remove(marks);
    if (deaf) setenv("DEAF", "1", 1);
    auto fetched = std::async(std::launch::async, [&] { return invoke("git_fetch", root_args(r.repo)); });
    ASSERT_TRUE(wait_for("waiting"));
    auto asked = std::chrono::steady_clock::now();
    gitcmd::end_git_programs();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(marked("term"), !deaf);
    unsetenv("DEAF");
    gitcmd::allow_git_programs_again_for_tests();
  }
  // The pull's fast-forward is under way when the process ends: it is not cut, and ends well.
  std::filesystem::remove(marks);
  setenv("QUICK", "1", 1);
  auto pulled = std::async(std::launch::async, [&] { return invoke("git_pull", root_args(r.repo)); });
  ASSERT_TRUE(wait_for("merging"));
  gitcmd::end_git_programs();
  CmdReply pull = pulled.get();
  EXPECT_TRUE(marked("merged"));
  EXPECT_EQ(pull.value["ok"], true) << pull.value;
  unsetenv("QUICK");
  gitcmd::allow_git_programs_again_for_tests();
  setenv("PATH", old_path.c_str(), 1);
}

// The stall check reads the files of every process while processes come and go: one that exits
// between opening its file and reading it must not fail the run.
TEST(RemoteOps, StallCheckSurvivesProcessesExitingWhileItLooks) {
  Remotes r;
  StallLimits limits(120000, 1);
  CmdReply fetched = fetch_with_stand_in(r, "churn-bin",
                                         "end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do /bin/true; done\n"
                                         "echo churned\n");
  ASSERT_TRUE(fetched.ok) << fetched.value;
  EXPECT_NE(fetched.value["message"].get<std::string>().find("churned"), std::string::npos) << fetched.value;
}

TEST(RemoteOps, MissingGitProgramRejectsTheCall) {
  Remotes r;
  std::string old_path = getenv("PATH");
  setenv("PATH", (r.repo.temp().str() + "/empty-bin").c_str(), 1);
  CmdReply fetched = invoke("git_fetch", root_args(r.repo));
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(fetched.ok);
  EXPECT_EQ(fetched.value,
            "could not run `git` (No such file or directory (os error 2)) — is git installed?");
}

TEST(RemoteOps, FriendlyNetworkSentences) {
  struct Case {
    std::string output, sentence;
  };
  std::vector<Case> cases = {
      {"ssh: Could not resolve hostname example.invalid: Name or service not known",
       "Can't reach the remote server — check your internet connection (or the remote URL)."},
      {"fatal: unable to access 'https://x/': Could not resolve host: x",
       "Can't reach the remote server — check your internet connection (or the remote URL)."},
      {"git@host: Permission denied (publickey).",
       "The remote rejected your SSH key — make sure it's added to your git host (e.g. GitHub)."},
      {"fatal: could not read Username for 'https://host': No such device or address",
       "Login to the remote failed — check your credentials/token (e.g. sign in with `gh auth "
       "login`)."},
      {"fatal: '/x' does not appear to be a git repository",
       "The remote URL doesn't point at a git repository — check the remote settings."},
      {"  Something Else Went Wrong\n", "Something Else Went Wrong"},
  };
  for (const Case& c : cases) EXPECT_EQ(gitcmd::friendly_net_error(c.output), c.sentence);
}

}  // namespace
