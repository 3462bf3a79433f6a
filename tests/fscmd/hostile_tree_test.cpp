// Work trees that fight back: special files, links to an outside folder, hard links, files the
// user may not write, a file size limit, and folders swapped for links while commands run.
// Every fixture lives in the test's own temporary folder.
#include <limits.h>
#include <fcntl.h>
#include <git2.h>
#include <grp.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/beneath.h"
#include "base/child_limits.h"
#include "fscmd/confine.h"
#include "fscmd/list.h"
#include "fscmd/open.h"
#include "fscmd/copy_move.h"
#include "fscmd/read.h"
#include "fscmd/replace.h"
#include "fscmd/search.h"
#include "fscmd/tree.h"
#include "fscmd/list.h"
#include "fscmd/write.h"
#include "gitcmd/repo.h"
#include "support/fixture.h"
#include "tools/tools.h"

namespace {

using testing_support::invoke;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// `fn`'s answer, or nothing when it has not answered within `seconds` (it is then left
// running: a blocked call is exactly the fault being looked for).
template <class T>
std::optional<T> within(double seconds, std::function<T()> fn) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  std::thread([promise, fn] { promise->set_value(fn()); }).detach();
  if (future.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Runs `fn` in a child process and gives back its text, or "died: signal N". With
// `unprivileged`, a root test runner's child becomes the user nobody first, so that permission
// checks apply; with `fsize`, the child may not write past that file size; with `nofile`, it
// may hold no more than that many descriptors.
std::string in_child(const std::function<std::string()>& fn, bool unprivileged, rlim_t fsize = RLIM_INFINITY,
                     rlim_t nofile = RLIM_INFINITY) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    bool ok = true;
    if (unprivileged && geteuid() == 0) {
      ok = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
    }
    if (fsize != RLIM_INFINITY) {
      struct rlimit lim = {fsize, fsize};
      ok = ok && setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    if (nofile != RLIM_INFINITY) {
      struct rlimit lim = {};
      getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = nofile;
      ok = ok && setrlimit(RLIMIT_NOFILE, &lim) == 0;
    }
    std::string out = ok ? fn() : "could not set up the child";
    if (write(pipefd[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "died: signal " + std::to_string(WTERMSIG(status));
  return out;
}

std::string status_text(const base::Status& s) { return s.ok() ? "ok" : s.error(); }

struct stat stat_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A workspace "ws" beside a folder "outside" that nothing may touch.
struct Layout {
  TempDir t;
  std::string ws = t.str() + "/ws";
  std::string outside = t.str() + "/outside";
  Layout() {
    t.write("ws/.keep", "");
    t.write("outside/secret.txt", "SECRET");
  }
  std::string in(const std::string& rel) const { return ws + "/" + rel; }
  std::string read(const std::string& rel) const { return t.read("ws/" + rel); }
};

// ---------------------------------------------------------------------------------------------
// Named pipes, sockets and NUL bytes answer at once.

TEST(HostileTree, SpecialFilesAndNulBytesAnswerAtOnce) {
  Layout l;
  ASSERT_EQ(mkfifo(l.in("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(l.in("saved.json.tmp").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::string sock_path = l.in("sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string ws = l.ws;
  // A device (the null device's numbers), where the system lets us make one.
  const bool have_device = mknod(l.in("dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"write_file onto a pipe", [ws] { return status_text(fscmd::write_file(ws, "pipe", "x")); },
       "not a regular file: pipe"},
      {"append_file onto a pipe", [ws] { return status_text(fscmd::append_file(ws, "pipe", "x")); },
       "not a regular file: pipe"},
      {"write_file onto a socket", [ws] { return status_text(fscmd::write_file(ws, "sock", "x")); },
       "not a regular file: sock"},
      {"write_file_atomic over a pipe at its temporary name",
       [ws] { return status_text(fscmd::write_file_atomic(ws, "saved.json", "{}")); },
       "not a regular file: saved.json.tmp"},
      {"read_file_range of a pipe",
       [ws] {
         auto r = fscmd::read_file_range(ws, "pipe", 1, 1);
         return r.ok() ? "ok" : r.error();
       },
       "not a regular file: pipe"},
      {"watch_workspace with a NUL in the root",
       [ws] { return invoke("watch_workspace", {{"root", ws + std::string("\0/sub", 5)}}).value.dump(); },
       "\"file name contained an unexpected NUL byte\""},
      {"pty_spawn with a NUL in the folder",
       [ws] {
         return invoke("pty_spawn", {{"cwd", ws + std::string("\0/sub", 5)}, {"cols", 80}, {"rows", 24}}).value.dump();
       },
       "\"file name contained an unexpected NUL byte\""},
  };
  if (have_device) {
    cases.push_back({"write_file onto a device", [ws] { return status_text(fscmd::write_file(ws, "dev", "x")); },
                     "not a regular file: dev"});
    cases.push_back({"append_file onto a device", [ws] { return status_text(fscmd::append_file(ws, "dev", "x")); },
                     "not a regular file: dev"});
  }
  for (const Case& c : cases) {
    auto answer = within<std::string>(5, c.call);
    if (!answer) {
      // Let a writer blocked on the pipe go before failing.
      int fd = open(l.in("pipe").c_str(), O_RDONLY | O_NONBLOCK);
      int fd2 = open(l.in("saved.json.tmp").c_str(), O_RDONLY | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      close(fd);
      close(fd2);
      ADD_FAILURE() << c.name << ": no answer within 5 s";
      continue;
    }
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
  close(sock);
  EXPECT_FALSE(fs::exists(l.in("sub")));
}

// ---------------------------------------------------------------------------------------------
// A save that fails keeps the old content; a save that succeeds keeps mode, owner and links.

TEST(HostileTree, SavesKeepTheOldFileAndItsLinks) {
  const std::string old_text(1000, 'o');
  const std::string new_text(5000, 'n');
  struct Case {
    std::string name;
    std::string saved_as;  // the path the save names
    std::function<void(Layout&)> setup;
  };
  const Case cases[] = {
      {"a plain file", "f.txt", [](Layout&) {}},
      {"a file with a second hard link", "f.txt",
       [](Layout& l) { ASSERT_EQ(link(l.in("f.txt").c_str(), l.in("second-name.txt").c_str()), 0); }},
      {"a file saved through a link to it", "alias.txt",
       [](Layout& l) { ASSERT_EQ(symlink("f.txt", l.in("alias.txt").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.t.write("ws/f.txt", old_text);
    ASSERT_EQ(chmod(l.in("f.txt").c_str(), 0640), 0);
    c.setup(l);
    const struct stat before = stat_of(l.in("f.txt"));
    const std::string ws = l.ws, path = c.saved_as;

    // The file may grow by 100 bytes at most: the save fails part-way.
    std::string failed = in_child([&] { return status_text(fscmd::write_file(ws, path, new_text)); }, false,
                                  old_text.size() + 100);
    EXPECT_EQ(failed, "File too large (os error 27)");
    EXPECT_EQ(l.read("f.txt"), old_text);
    EXPECT_EQ(stat_of(l.in("f.txt")).st_size, static_cast<off_t>(old_text.size()));

    ASSERT_EQ(status_text(fscmd::write_file(ws, path, new_text)), "ok");
    const struct stat after = stat_of(l.in("f.txt"));
    EXPECT_EQ(l.read("f.txt"), new_text);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (before.st_nlink > 1) EXPECT_EQ(l.read("second-name.txt"), new_text);
    if (path == "alias.txt") EXPECT_TRUE(fs::is_symlink(l.in("alias.txt")));
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(l.ws))
      EXPECT_EQ(e.path().filename().string().find(".save-"), std::string::npos) << e.path();
  }
}

TEST(HostileTree, SavesKeepTheOwnerAndAppendsTakeBackAFailedPart) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  Layout l;
  l.t.write("ws/owned.txt", "old");
  ASSERT_EQ(chown(l.in("owned.txt").c_str(), 1234, 5678), 0);
  ASSERT_TRUE(fscmd::write_file(l.ws, "owned.txt", "new").ok());
  EXPECT_EQ(stat_of(l.in("owned.txt")).st_uid, 1234u);
  EXPECT_EQ(stat_of(l.in("owned.txt")).st_gid, 5678u);

  // Someone else's file that the user may write stays theirs.
  ASSERT_EQ(chmod(l.t.str().c_str(), 0755), 0);
  ASSERT_EQ(chmod(l.ws.c_str(), 0777), 0);
  l.t.write("ws/shared.txt", "old");
  ASSERT_EQ(chmod(l.in("shared.txt").c_str(), 0666), 0);
  const std::string root_ws = l.ws;
  EXPECT_EQ(in_child([&] { return status_text(fscmd::write_file(root_ws, "shared.txt", "new")); }, true), "ok");
  EXPECT_EQ(l.read("shared.txt"), "new");
  EXPECT_EQ(stat_of(l.in("shared.txt")).st_uid, 0u);

  l.t.write("ws/log.txt", "line\n");
  const std::string ws = l.ws;
  std::string failed =
      in_child([&] { return status_text(fscmd::append_file(ws, "log.txt", std::string(4096, 'x'))); }, false, 1000);
  EXPECT_EQ(failed, "File too large (os error 27)");
  EXPECT_EQ(l.read("log.txt"), "line\n");
}

// Replace in files writes as a save does: what the user may not write is reported, not renamed
// over; a writable file in a folder that takes no new entry is written in place; hard links
// stay one file.
TEST(HostileTree, ReplaceWritesAsASaveDoesAndReportsWhatItCouldNot) {
  Layout l;
  ASSERT_EQ(chmod(l.t.str().c_str(), 0755), 0);
  ASSERT_EQ(chmod(l.ws.c_str(), 0777), 0);
  l.t.write("ws/ro-file.txt", "Config");
  l.t.write("ws/ro-dir/in.txt", "Config");
  l.t.write("ws/linked.txt", "Config");
  ASSERT_EQ(link(l.in("linked.txt").c_str(), l.in("linked-too.txt").c_str()), 0);
  for (const char* p : {"ro-file.txt", "ro-dir/in.txt", "linked.txt"}) ASSERT_EQ(chown(l.in(p).c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(l.in("ro-file.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(l.in("ro-dir").c_str(), 0555), 0);
  fscmd::SearchQuery q;
  q.query = "Config";
  q.case_sensitive = true;
  const std::string ws = l.ws;
  std::string reply = in_child(
      [&] {
        auto r = fscmd::replace_in_files(ws, q, "ConfigV2", std::nullopt);
        if (!r) return r.error();
        std::vector<std::string> lines;
        for (const auto& s : *r) lines.push_back(s.path + ":" + std::to_string(s.count) + ":" + s.error);
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
      },
      true);
  const bool linked_first = reply.find("linked.txt:1") != std::string::npos;
  EXPECT_EQ(reply, std::string(linked_first ? "linked.txt:1:\n" : "linked-too.txt:1:\n") +
                       "ro-dir/in.txt:1:\nro-file.txt:0:Permission denied (os error 13)\n");
  EXPECT_EQ(l.read("ro-file.txt"), "Config");
  EXPECT_EQ(l.read("ro-dir/in.txt"), "ConfigV2");
  EXPECT_EQ(l.read("linked.txt"), "ConfigV2");
  EXPECT_EQ(stat_of(l.in("linked.txt")).st_nlink, 2u);
  EXPECT_EQ(stat_of(l.in("linked.txt")).st_ino, stat_of(l.in("linked-too.txt")).st_ino);
  chmod(l.in("ro-dir").c_str(), 0755);
}

// ---------------------------------------------------------------------------------------------
// A file reached under two names is searched and rewritten once.

TEST(HostileTree, EachFileIsRewrittenOnce) {
  struct Case {
    std::string name;
    std::function<int(const std::string&, const std::string&)> alias;
  };
  const Case cases[] = {
      {"a link to it", [](const std::string&, const std::string& to) { return symlink("AGENTS.md", to.c_str()); }},
      {"a hard link", [](const std::string& from, const std::string& to) { return link(from.c_str(), to.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.t.write("ws/AGENTS.md", "use Config here\n");
    // Enough files that search runs on several threads.
    for (int i = 0; i < 100; ++i) l.t.write("ws/more/f" + std::to_string(i) + ".txt", "Config " + std::to_string(i));
    ASSERT_EQ(c.alias(l.in("AGENTS.md"), l.in("CLAUDE.md")), 0);
    fscmd::SearchQuery q;
    q.query = "Config";
    q.case_sensitive = true;
    auto hits = fscmd::search_files(l.ws, q);
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(hits->size(), 101u);
    auto r = fscmd::replace_in_files(l.ws, q, "ConfigV2", std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 101u);
    EXPECT_EQ(l.read("AGENTS.md"), "use ConfigV2 here\n");
    EXPECT_EQ(l.read("CLAUDE.md"), "use ConfigV2 here\n");
  }
}

// ---------------------------------------------------------------------------------------------
// A link is an entry of its own.

TEST(HostileTree, ALinkIsAnEntryOfItsOwn) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& ws)> act;
    std::function<void(const Layout&)> check;
  };
  const Case cases[] = {
      {"rename_file moves the link, not its target",
       [](const std::string& ws) { return status_text(fscmd::rename_file(ws, "docs/link.md", "renamed.md")); },
       [](const Layout& l) {
         EXPECT_TRUE(fs::is_symlink(l.in("renamed.md")));
         EXPECT_EQ(l.read("notes/a.md"), "A");
         EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("docs/link.md"))));
       }},
      {"move_entries moves the link, not its target",
       [](const std::string& ws) {
         auto r = fscmd::move_entries(ws, {"docs/link.md"}, "dest");
         return r.ok() ? (*r)[0] : r.error();
       },
       [](const Layout& l) {
         EXPECT_TRUE(fs::is_symlink(l.in("dest/link.md")));
         EXPECT_EQ(l.read("notes/a.md"), "A");
       }},
      {"copy_entry copies the link under its own name",
       [](const std::string& ws) {
         auto r = fscmd::copy_entry(ws, "docs/link.md", "docs");
         return r.ok() ? *r : r.error();
       },
       [](const Layout& l) {
         EXPECT_TRUE(fs::is_symlink(l.in("docs/link copy.md")));
         EXPECT_EQ(fs::read_symlink(l.in("docs/link copy.md")), "../notes/a.md");
         EXPECT_FALSE(fs::exists(l.in("docs/a.md")));
       }},
      {"delete_file removes a dangling link",
       [](const std::string& ws) { return status_text(fscmd::delete_file(ws, "docs/dangling")); },
       [](const Layout& l) { EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("docs/dangling")))); }},
      {"delete_file removes a link to an outside folder, not the folder",
       [](const std::string& ws) { return status_text(fscmd::delete_file(ws, "docs/out")); },
       [](const Layout& l) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("docs/out"))));
         EXPECT_EQ(l.t.read("outside/secret.txt"), "SECRET");
       }},
      {"move_entries moves a link to an outside folder as a link",
       [](const std::string& ws) {
         auto r = fscmd::move_entries(ws, {"docs/out"}, "dest");
         return r.ok() ? (*r)[0] : r.error();
       },
       [](const Layout& l) {
         EXPECT_TRUE(fs::is_symlink(l.in("dest/out")));
         EXPECT_EQ(l.t.read("outside/secret.txt"), "SECRET");
       }},
      {"reading through a link to an outside folder stays refused",
       [](const std::string& ws) {
         auto r = fscmd::read_file(ws, "docs/out/secret.txt");
         return r.ok() ? *r : r.error();
       },
       [](const Layout&) {}},
      {"reading through a link inside the workspace reads its target",
       [](const std::string& ws) {
         auto r = fscmd::read_file(ws, "docs/link.md");
         return r.ok() ? *r : r.error();
       },
       [](const Layout&) {}},
  };
  const std::string expected[] = {"ok",   "dest/link.md", "docs/link copy.md", "ok", "ok", "dest/out",
                                  "path escapes workspace: docs/out/secret.txt", "A"};
  std::size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.t.write("ws/notes/a.md", "A");
    l.t.write("ws/dest/.keep", "");
    fs::create_directories(l.in("docs"));
    fs::create_symlink("../notes/a.md", l.in("docs/link.md"));
    fs::create_symlink("../nowhere", l.in("docs/dangling"));
    fs::create_symlink(l.outside, l.in("docs/out"));
    EXPECT_EQ(c.act(l.ws), expected[i++]);
    c.check(l);
    EXPECT_EQ(l.t.read("outside/secret.txt"), "SECRET");
  }
}

// ---------------------------------------------------------------------------------------------
// A folder swapped for a link to an outside folder while commands run never lets one through.

// Swaps ws/{name} between a real folder and ws/{name}-other, a link to the outside folder, as
// fast as it can.
class Swapper {
 public:
  explicit Swapper(const Layout& l, const std::string& name = "dir")
      : dir_(l.in(name)), other_(l.in(name + "-other")) {
    thread_ = std::thread([this] {
      while (!stop_) renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~Swapper() {
    stop_ = true;
    thread_.join();
    // Leave the real folder at its own name.
    if (fs::is_symlink(dir_)) renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE);
  }

 private:
  std::string dir_, other_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HostileTree, NoCheckThenOpenRace) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& ws)> call;
  };
  const Case cases[] = {
      {"read_file",
       [](const std::string& ws) {
         auto r = fscmd::read_file(ws, "dir/secret.txt");
         return r.ok() ? *r : "";
       }},
      {"read_file_range",
       [](const std::string& ws) {
         auto r = fscmd::read_file_range(ws, "dir/secret.txt", 1, 1);
         return r.ok() ? *r : "";
       }},
      {"the agent's read_file tool",
       [](const std::string& ws) {
         auto r = tools::read_file_tool(ws, 1000)->call(R"({"path":"dir/secret.txt"})");
         return r.ok() ? *r : "";
       }},
      {"write_file",
       [](const std::string& ws) {
         fscmd::write_file(ws, "dir/secret.txt", "WRITTEN").ok();
         return std::string();
       }},
      {"append_file",
       [](const std::string& ws) {
         fscmd::append_file(ws, "dir/secret.txt", "WRITTEN").ok();
         return std::string();
       }},
      {"the git layer's work-file read",
       [](const std::string& ws) {
         git_repository* repo = nullptr;
         if (git_repository_open(&repo, ws.c_str()) != 0) return std::string("no repository");
         auto r = gitcmd::read_work_file(repo, "dir/secret.txt");
         git_repository_free(repo);
         return r.ok() && r->has_value() ? **r : "";
       }},
      {"the git layer's work-file write",
       [](const std::string& ws) {
         git_repository* repo = nullptr;
         if (git_repository_open(&repo, ws.c_str()) != 0) return std::string("no repository");
         gitcmd::write_work_file(repo, "dir/secret.txt", "WRITTEN").ok();
         git_repository_free(repo);
         return std::string();
       }},
  };
  git_libgit2_init();
  for (bool walk : {false, true}) {
    base::force_beneath_walk(walk);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (walk ? " (component walk)" : " (openat2)"));
      Layout l;
      git_repository* repo = nullptr;
      ASSERT_EQ(git_repository_init(&repo, l.ws.c_str(), 0), 0);
      git_repository_free(repo);
      l.t.write("ws/dir/secret.txt", "inside");
      fs::create_symlink(l.outside, l.in("dir-other"));
      bool leaked = false;
      {
        Swapper swapper(l);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        for (int n = 0; n < 20000 && !leaked && std::chrono::steady_clock::now() < until; ++n) {
          leaked = c.call(l.ws).find("SECRET") != std::string::npos ||
                   l.t.read("outside/secret.txt") != "SECRET";
        }
      }
      EXPECT_FALSE(leaked);
      EXPECT_EQ(l.t.read("outside/secret.txt"), "SECRET");
    }
  }
  base::force_beneath_walk(false);
}

// A save whose name is exchanged with a link to an outside file while it runs: the link is never
// replaced by a regular file, and nothing outside is written.
TEST(HostileTree, SavesNeverReplaceALinkSwappedIn) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> saves = {
      {"write_file", [](const std::string& ws) { fscmd::write_file(ws, "f.txt", "saved fix\n").ok(); }},
      {"replace_in_files",
       [](const std::string& ws) {
         fscmd::SearchQuery q;
         q.query = "fix";
         fscmd::replace_in_files(ws, q, "fixx", std::nullopt).ok();
       }},
  };
  for (const auto& [name, save] : saves) {
    SCOPED_TRACE(name);
    Layout l;
    l.t.write("ws/f.txt", "old fix\n");
    fs::create_symlink(l.outside + "/secret.txt", l.in("f.txt-other"));
    {
      Swapper swapper(l, "f.txt");
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      for (int n = 0; n < 3000 && std::chrono::steady_clock::now() < until; ++n) save(l.ws);
    }
    // The one link is under one of the two names; no temporary name holds it.
    int links = 0;
    for (const auto& e : fs::directory_iterator(l.ws)) {
      if (!fs::is_symlink(e.symlink_status())) continue;
      ++links;
      EXPECT_TRUE(e.path().filename() == "f.txt" || e.path().filename() == "f.txt-other") << e.path();
    }
    EXPECT_EQ(links, 1);
    EXPECT_EQ(l.t.read("outside/secret.txt"), "SECRET");
  }
}

// ---------------------------------------------------------------------------------------------
// No descriptor per entry: batches of thousands and folders thousands deep, with only 256
// descriptors to hold.

// Makes `name` in `dir` with `depth` folders of that name nested in it and `leaf.txt` in the
// innermost one, by descriptors (the path is longer than a path may be).
void make_chain(const std::string& dir, const std::string& name, int depth) {
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << i;
    int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int leaf = openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(leaf, 0);
  ASSERT_EQ(write(leaf, "leaf", 4), 4);
  close(leaf);
  close(fd);
}

// The leaf under `top` (in `dir`) after `depth - 1` more folders named `name`, or what is
// missing.
std::string chain_leaf(const std::string& dir, const std::string& top, const std::string& name, int depth) {
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    int next = openat(fd, i == 0 ? top.c_str() : name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    if (next < 0) return "no folder at level " + std::to_string(i);
    fd = next;
  }
  int leaf = openat(fd, "leaf.txt", O_RDONLY | O_CLOEXEC);
  close(fd);
  if (leaf < 0) return "no leaf";
  char buf[16];
  ssize_t n = read(leaf, buf, sizeof buf);
  close(leaf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "empty leaf";
}

TEST(Descriptors, BatchesAndDeepFoldersNeedNoDescriptorPerEntry) {
  constexpr int kFiles = 600;
  const std::string deep_path = [] {
    std::string p;
    for (int i = 0; i < 3000; ++i) p += "a/";
    return p + "f.txt";
  }();
  struct Case {
    std::string name;
    std::function<void(const Layout&)> setup;
    std::function<std::string(const std::string& ws)> act;
    std::string expected;
    std::function<void(const Layout&)> check;
  };
  const Case cases[] = {
      {"move_entries of 600 files, one named twice",
       [](const Layout& l) {
         for (int i = 0; i < kFiles; ++i) l.t.write("ws/f" + std::to_string(i), std::to_string(i));
         l.t.write("ws/dest/.keep", "");
       },
       [](const std::string& ws) {
         std::vector<std::string> sources;
         for (int i = 0; i < kFiles; ++i) sources.push_back("f" + std::to_string(i));
         sources.push_back("f7");
         auto r = fscmd::move_entries(ws, sources, "dest");
         if (!r) return r.error();
         return std::to_string(r->size()) + " " + r->front() + " " + r->back();
       },
       "601 dest/f0 dest/f7",
       [](const Layout& l) {
         for (int i = 0; i < kFiles; ++i) EXPECT_EQ(l.read("dest/f" + std::to_string(i)), std::to_string(i));
         EXPECT_FALSE(fs::exists(l.in("dest/f7 copy")));
       }},
      {"copy_entry of a folder 1,500 deep",
       [](const Layout& l) { make_chain(l.ws, "d", 1500); },
       [](const std::string& ws) {
         auto r = fscmd::copy_entry(ws, "d", "");
         return r ? *r : r.error();
       },
       "d copy",
       [](const Layout& l) {
         EXPECT_EQ(chain_leaf(l.ws, "d copy", "d", 1500), "leaf");
         EXPECT_EQ(chain_leaf(l.ws, "d", "d", 1500), "leaf");
       }},
      {"import_entries of a folder 1,500 deep",
       [](const Layout& l) { make_chain(l.outside, "d", 1500); },
       [](const std::string& ws) {
         auto r = fscmd::import_entries(ws, {fs::path(ws).parent_path().string() + "/outside/d"}, "");
         return r ? r->front() : r.error();
       },
       "d",
       [](const Layout& l) { EXPECT_EQ(chain_leaf(l.ws, "d", "d", 1500), "leaf"); }},
      {"delete_file of a folder 3,000 deep",
       [](const Layout& l) { make_chain(l.ws, "d", 3000); },
       [](const std::string& ws) { return status_text(fscmd::delete_file(ws, "d")); },
       "ok",
       [](const Layout& l) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("d"))));
         EXPECT_TRUE(fs::exists(l.in(".keep")));
       }},
      {"write_file 3,000 levels deep",
       [](const Layout&) {},
       [&](const std::string& ws) { return status_text(fscmd::write_file(ws, deep_path, "x")); },
       "File name too long (os error 36)",
       [](const Layout& l) { EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("a")))); }},
      {"create_dir 3,000 levels deep",
       [](const Layout&) {},
       [&](const std::string& ws) { return status_text(fscmd::create_dir(ws, deep_path)); },
       "File name too long (os error 36)",
       [](const Layout& l) { EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("a")))); }},
      {"rename_file to a path 3,000 levels deep",
       [](const Layout& l) { l.t.write("ws/g.txt", "g"); },
       [&](const std::string& ws) { return status_text(fscmd::rename_file(ws, "g.txt", deep_path)); },
       "File name too long (os error 36)",
       [](const Layout& l) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("a"))));
         EXPECT_EQ(l.read("g.txt"), "g");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    c.setup(l);
    const std::string ws = l.ws;
    EXPECT_EQ(in_child([&] { return c.act(ws); }, false, RLIM_INFINITY, 256), c.expected);
    c.check(l);
    EXPECT_EQ(l.t.read("outside/secret.txt"), "SECRET");
  }
}

// With the limit raised as the application raises it at start, the file list reaches the leaf
// of a folder 1,500 deep even from a usual soft limit of 1,024.
TEST(Descriptors, TheFileListReachesADeepLeaf) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 4096) GTEST_SKIP() << "the hard limit is too low to raise";
  Layout l;
  make_chain(l.ws, "d", 1500);
  std::string leaf;
  for (int i = 0; i < 1500; ++i) leaf += "d/";
  leaf += "leaf.txt";
  const std::string ws = l.ws;
  std::string r = in_child(
      [&] {
        base::raise_fd_limit();
        auto files = fscmd::list_files(ws, false);
        if (!files) return files.error();
        return std::find(files->begin(), files->end(), leaf) != files->end() ? std::string("listed")
                                                                              : "missing of " + std::to_string(files->size());
      },
      false, RLIM_INFINITY, 1024);
  EXPECT_EQ(r, "listed");
}

// Under a hard limit of 1,024 descriptors nothing raises, a folder 1,500 deep cannot be walked
// to its leaf: the file list, the search and the tree each say that a folder was not entered
// instead of giving a shorter list as whole.
TEST(Descriptors, AWalkOutOfDescriptorsSaysSo) {
  Layout l;
  make_chain(l.ws, "d", 1500);
  const std::string ws = l.ws;
  std::string r = in_child(
      [&] {
        rlimit hard{1024, 1024};
        setrlimit(RLIMIT_NOFILE, &hard);
        base::raise_fd_limit();
        std::size_t list_left_out = 0, list_not_entered = 0;
        auto files = fscmd::list_files(ws, false, &list_left_out, &list_not_entered);
        if (!files) return files.error();
        fscmd::SearchQuery q;
        q.query = "leaf";
        fscmd::SearchReport report;
        auto hits = fscmd::search_files(ws, q, &report);
        if (!hits) return hits.error();
        std::size_t tree_left_out = 0, tree_walk_left_out = 0, tree_not_entered = 0;
        auto tree = fscmd::read_file_tree(ws, false, &tree_left_out, &tree_walk_left_out, &tree_not_entered);
        if (!tree) return tree.error();
        return std::to_string(files->size()) + " files, list " + std::to_string(list_left_out) + "/" +
               std::to_string(list_not_entered) + "; " + std::to_string(hits->size()) + " hits, search " +
               std::to_string(report.left_out) + "/" + std::to_string(report.not_entered) + "; tree " +
               std::to_string(tree_left_out) + "/" + std::to_string(tree_walk_left_out) + "/" +
               std::to_string(tree_not_entered);
      },
      false);
  EXPECT_EQ(r, "0 files, list 1/1; 0 hits, search 1/1; tree 1/1/1");
}

// A leaf whose path is longer than a path may be (2,100 folders deep: 4,208 bytes) is in the
// file list, the search and the tree like any other, and it opens, reads and saves like any
// other; a chain past what the walk enters (4,096 levels) is counted as left out by every
// listing that shows itself whole: the tree, the file list and the search.
TEST(Descriptors, PathsLongerThanAPathAreListedOrCounted) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 16384) GTEST_SKIP() << "the hard limit is too low to raise";
  for (int depth : {2100, 4098}) {
    SCOPED_TRACE(depth);
    Layout l;
    make_chain(l.ws, "d", depth);
    std::string leaf;
    for (int i = 0; i < depth; ++i) leaf += "d/";
    leaf += "leaf.txt";
    ASSERT_GT(leaf.size(), std::size_t{PATH_MAX});
    const std::string ws = l.ws;
    std::string r = in_child(
        [&] {
          base::raise_fd_limit();
          std::size_t list_left_out = 0, list_not_entered = 0;
          auto files = fscmd::list_files(ws, false, &list_left_out, &list_not_entered);
          if (!files) return files.error();
          fscmd::SearchQuery q;
          q.query = "leaf";
          fscmd::SearchReport report;
          auto hits = fscmd::search_files(ws, q, &report);
          if (!hits) return hits.error();
          std::size_t left_out = 0;
          auto tree = fscmd::read_file_tree(ws, false, &left_out);
          if (!tree) return tree.error();
          std::size_t tree_depth = 0;
          for (const auto* nodes = &*tree; !nodes->empty(); nodes = &nodes->front().children) ++tree_depth;
          std::string opened;
          if (depth == 2100) {
            // What the editor does with a listed file: read it, save it, save it atomically.
            auto before = fscmd::read_file(ws, leaf);
            auto saved = fscmd::write_file(ws, leaf, "saved");
            auto atomic = fscmd::write_file_atomic(ws, leaf, "atomic");
            auto after = fscmd::read_file(ws, leaf);
            opened = " read " + (before ? *before : before.error()) + " write " + status_text(saved) + " atomic " +
                     status_text(atomic) + " then " + (after ? *after : after.error());
          }
          // No path reaches the chain's end: the fixture's clean-up could not take it down.
          auto removed = fscmd::delete_file(ws, "d");
          if (!removed) return "delete_file: " + removed.error();
          bool listed = std::find(files->begin(), files->end(), leaf) != files->end();
          bool found = hits->size() == 1 && hits->front().path == leaf;
          return std::string(listed ? "listed" : "not listed") + (found ? " found" : " not found") + " tree " +
                 std::to_string(tree_depth) + " left out " + std::to_string(left_out) + "; list " +
                 std::to_string(list_left_out) + "/" + std::to_string(list_not_entered) + "; search " +
                 std::to_string(report.left_out) + "/" + std::to_string(report.not_entered) + opened;
        },
        false, RLIM_INFINITY, 1024);
    if (depth == 2100) {
      EXPECT_EQ(r, "listed found tree 2101 left out 0; list 0/0; search 0/0 read leaf write ok atomic ok then atomic");
    } else {
      // The walk enters 4,096 levels; the folder it lists last and does not enter is counted.
      EXPECT_EQ(r, "not listed not found tree 4097 left out 1; list 1/1; search 1/1");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Clear texts and the smaller corners.

std::string mode_text(const std::string& path) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", stat_of(path).st_mode & 07777);
  return buf;
}

// This process's peak resident memory (VmHWM) in KiB, or -1.
long peak_memory_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Renames across a tmpfs mounted inside the workspace, in a mount namespace of a child of its
// own; where no namespace can be made, the mapping of the rename's errno alone.
std::string rename_across_mount(const std::string& ws) {
  return in_child(
      [&] {
        std::string mnt = ws + "/mnt";
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", mnt.c_str(), "tmpfs", 0, nullptr) != 0)
          return status_text(fscmd::rename_status(EXDEV, "mnt/a.txt"));
        return status_text(fscmd::rename_file(ws, "a.txt", "mnt/a.txt"));
      },
      false);
}

TEST(Corners, EachCornerAnswersClearly) {
  struct Case {
    std::string name;
    std::function<void(const Layout&)> setup;
    std::function<std::string(const Layout&)> act;
    std::function<std::string(const Layout&)> expected;
    std::function<void(const Layout&)> check;
  };
  auto text = [](std::string t) { return [t](const Layout&) { return t; }; };
  auto nothing = [](const Layout&) {};
  // s.sh, mode 4755, owned by nobody in a folder of nobody's; with a second hard link s2.sh
  // when `linked` (the save then goes in place).
  auto owned_by_nobody = [](bool linked) {
    return [linked](const Layout& l) {
      l.t.write("ws/s.sh", "old");
      if (linked) ASSERT_EQ(link(l.in("s.sh").c_str(), l.in("s2.sh").c_str()), 0);
      ASSERT_EQ(chmod(l.t.str().c_str(), 0755), 0);
      ASSERT_EQ(chown(l.ws.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chown(l.in("s.sh").c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(l.in("s.sh").c_str(), 04755), 0);
    };
  };
  // nobody saves s.sh; what the save says, the mode after it and the content under `name`.
  auto nobody_saves = [](std::string name) {
    return [name](const Layout& l) {
      const std::string ws = l.ws;
      std::string r = in_child([&] { return status_text(fscmd::write_file(ws, "s.sh", "new")); }, true);
      return r + " " + mode_text(l.in("s.sh")) + " " + l.read(name);
    };
  };
  const Case cases[] = {
      {"rename_file across a mount point", [](const Layout& l) { fs::create_directories(l.in("mnt")); },
       [](const Layout& l) { return rename_across_mount(l.ws); }, text("Invalid cross-device link (os error 18)"),
       [](const Layout& l) { EXPECT_EQ(l.read("a.txt"), "a"); }},
      {"a save by the owner, not root, keeps the set-user-id bit", owned_by_nobody(false), nobody_saves("s.sh"),
       text("ok 4755 new"), nothing},
      {"a save in place (hard link) by the owner, not root, keeps the set-user-id bit", owned_by_nobody(true),
       nobody_saves("s2.sh"), text("ok 4755 new"), nothing},
      {"a save by root keeps set-id bits",
       [](const Layout& l) {
         l.t.write("ws/s.sh", "old");
         ASSERT_EQ(chmod(l.in("s.sh").c_str(), 06755), 0);
       },
       [](const Layout& l) { return status_text(fscmd::write_file(l.ws, "s.sh", "new")) + " " + mode_text(l.in("s.sh")); },
       text("ok 6755"), nothing},
      {"an in-place save of a 128 MiB hard-linked file does not hold it in memory",
       [](const Layout& l) {
         int fd = open(l.in("big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, 128 << 20), 0);
         close(fd);
         ASSERT_EQ(link(l.in("big.bin").c_str(), l.in("big2.bin").c_str()), 0);
       },
       [](const Layout& l) {
         const std::string ws = l.ws;
         return in_child(
             [&] {
               // The peak starts from here, not from the test process this child was forked
               // from; what the child shares with it counts in both figures.
               std::ofstream("/proc/self/clear_refs") << "5";
               long before_kb = peak_memory_kb();
               std::string r = status_text(fscmd::write_file(ws, "big.bin", "small"));
               long grew_kb = peak_memory_kb() - before_kb;
               return r + (before_kb > 0 && grew_kb < 48 * 1024 ? " within 48 MB" : " grew " + std::to_string(grew_kb) + " KB");
             },
             false);
       },
       text("ok within 48 MB"), [](const Layout& l) { EXPECT_EQ(l.read("big2.bin"), "small"); }},
      {"copying a folder with a named pipe inside names the entry",
       [](const Layout& l) {
         l.t.write("ws/dir/sub/a.txt", "a");
         ASSERT_EQ(mkfifo(l.in("dir/sub/pipe").c_str(), 0644), 0);
       },
       [](const Layout& l) {
         auto r = fscmd::copy_entry(l.ws, "dir", "");
         return r ? *r : r.error();
       },
       text("dir/sub/pipe: cannot copy a named pipe"), nothing},
      {"importing a folder with a socket inside names the entry",
       [](const Layout& l) {
         l.t.write("outside/folder/a.txt", "a");
         int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::string path = l.outside + "/folder/sock";
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(s);
       },
       [](const Layout& l) {
         auto r = fscmd::import_entries(l.ws, {l.outside + "/folder"}, "");
         return r ? r->front() : r.error();
       },
       [](const Layout& l) { return l.outside + "/folder/sock: cannot copy a socket"; }, nothing},
      {"a link self -> . is deleted as a link",
       [](const Layout& l) { fs::create_symlink(".", l.in("self")); },
       [](const Layout& l) { return status_text(fscmd::delete_file(l.ws, "self")); }, text("ok"),
       [](const Layout& l) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(l.in("self"))));
         EXPECT_EQ(l.read("a.txt"), "a");
       }},
      {"a link self -> . is moved as a link",
       [](const Layout& l) {
         fs::create_symlink(".", l.in("self"));
         l.t.write("ws/dest/.keep", "");
       },
       [](const Layout& l) {
         auto r = fscmd::move_entries(l.ws, {"self"}, "dest");
         return r ? r->front() : r.error();
       },
       text("dest/self"),
       [](const Layout& l) {
         EXPECT_TRUE(fs::is_symlink(l.in("dest/self")));
         EXPECT_EQ(l.read("a.txt"), "a");
       }},
      {"rename_file of a folder into itself makes no folder",
       [](const Layout& l) { l.t.write("ws/d/x.txt", "x"); },
       [](const Layout& l) { return status_text(fscmd::rename_file(l.ws, "d", "d/new/deeper/d2")); },
       text("cannot move a folder into itself"),
       [](const Layout& l) {
         EXPECT_FALSE(fs::exists(l.in("d/new")));
         EXPECT_EQ(l.read("d/x.txt"), "x");
       }},
      {"move_entries of one file named twice moves it once",
       [](const Layout& l) { l.t.write("ws/dest/.keep", ""); },
       [](const Layout& l) {
         auto r = fscmd::move_entries(l.ws, {"a.txt", "a.txt", "./a.txt"}, "dest");
         return r ? (*r)[0] + "," + (*r)[1] + "," + (*r)[2] : r.error();
       },
       text("dest/a.txt,dest/a.txt,dest/a.txt"),
       [](const Layout& l) {
         EXPECT_EQ(l.read("dest/a.txt"), "a");
         EXPECT_FALSE(fs::exists(l.in("dest/a copy.txt")));
       }},
      {"a relative import source is refused", nothing,
       [](const Layout& l) {
         auto r = fscmd::import_entries(l.ws, {"a.txt"}, "");
         return r ? r->front() : r.error();
       },
       text("a.txt: not an absolute path"), [](const Layout& l) { EXPECT_FALSE(fs::exists(l.in("a copy.txt"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.t.write("ws/a.txt", "a");
    c.setup(l);
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.act(l), c.expected(l));
    c.check(l);
    EXPECT_EQ(l.t.read("outside/secret.txt"), "SECRET");
  }
}

// A link where a folder is opened says the path left the workspace, on either way of opening.
TEST(Corners, ALinkMetOnTheWayIsAnEscapeEitherWay) {
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    base::force_beneath_walk(walk);
    Layout l;
    auto anchor = fscmd::open_anchor(l.ws);
    ASSERT_TRUE(anchor);
    fs::create_symlink(l.outside, l.in("lnk"));
    for (int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY, O_RDONLY}) {
      auto r = fscmd::open_resolved(*anchor, l.in("lnk"), flags, "lnk");
      EXPECT_EQ(r ? std::string("opened") : r.error(), "path escapes workspace: lnk") << flags;
    }
  }
  base::force_beneath_walk(false);
}

// The same while the folder is being swapped with such a link: the answer is the escape, never
// that the link is no folder.
TEST(Corners, AFolderSwappedWithALinkIsAnEscapeOnTheComponentWalk) {
  base::force_beneath_walk(true);
  Layout l;
  fs::create_directories(l.in("dir"));
  fs::create_symlink(l.outside, l.in("dir-other"));
  std::map<std::string, int> answers;
  {
    Swapper swapper(l);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int n = 0; n < 2000 && std::chrono::steady_clock::now() < until; ++n) {
      auto r = fscmd::write_file(l.ws, "dir/ok.txt", "x");
      ++answers[r.ok() ? "ok" : r.error()];
    }
  }
  base::force_beneath_walk(false);
  // (A name that vanished between two looks may also say so; what it never says is that the
  // link met is no folder.)
  EXPECT_GT(answers["path escapes workspace: dir/ok.txt"], 0);
  EXPECT_EQ(answers.count("Not a directory (os error 20)"), 0u);
  EXPECT_FALSE(fs::exists(l.outside + "/ok.txt"));
}

// Every folder the tree, the file list and search list is opened below the root by its
// descriptor: with folders exchanged for links to an outside folder at every moment, no name of
// that folder ever shows up.
TEST(HostileTree, ListingsNeverShowAnOutsideName) {
  for (bool walk : {false, true}) {
    base::force_beneath_walk(walk);
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    Layout l;
    // Names only the outside folder holds: plain, ignored (the tree adds those by listing) and
    // one level down (the walk goes there by its own descriptor).
    l.t.write("outside/OUTSIDE-plain.txt", "fix");
    l.t.write("outside/OUTSIDE-ignored.log", "fix");
    l.t.write("outside/deeper/OUTSIDE-deep.txt", "fix");
    l.t.write("ws/.gitignore", "*.log\n.cache/\n");
    for (const char* f : {"dir/in.txt", "dir/in.log", "dir/deeper/in.txt", ".cache/in.txt", ".cache/deeper/in.txt"})
      l.t.write(std::string("ws/") + f, "fix");
    fs::create_symlink(l.outside, l.in("dir-other"));
    fs::create_symlink(l.outside, l.in(".cache-other"));
    std::vector<std::string> leaked;
    auto check = [&](const std::string& path) {
      if (path.find("OUTSIDE") != std::string::npos || path.find("secret") != std::string::npos) leaked.push_back(path);
    };
    std::function<void(const std::vector<fscmd::FsNode>&)> check_nodes = [&](const std::vector<fscmd::FsNode>& nodes) {
      for (const fscmd::FsNode& n : nodes) {
        check(n.path);
        check_nodes(n.children);
      }
    };
    std::size_t trees = 0;
    {
      Swapper dir(l, "dir");
      Swapper cache(l, ".cache");
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
      while (leaked.empty() && std::chrono::steady_clock::now() < until) {
        for (bool hidden : {false, true}) {
          auto tree = fscmd::read_file_tree(l.ws, hidden);
          ASSERT_TRUE(tree.ok()) << tree.error();
          check_nodes(*tree);
          ++trees;
        }
        auto files = fscmd::list_files(l.ws, true);
        ASSERT_TRUE(files.ok());
        for (const std::string& f : *files) check(f);
        fscmd::SearchQuery q;
        q.query = "fix";
        q.include_hidden = true;
        auto hits = fscmd::search_files(l.ws, q);
        ASSERT_TRUE(hits.ok()) << hits.error();
        for (const auto& h : *hits) check(h.path);
      }
    }
    EXPECT_GT(trees, 10u);
    EXPECT_TRUE(leaked.empty()) << leaked.front();
  }
  base::force_beneath_walk(false);
}

// The opener is started with the open-file limit the process started with.
TEST(Corners, TheOpenerGetsTheStartingLimit) {
  Layout l;
  l.t.write("ws/a.txt", "a");
  l.t.write("bin/xdg-open", "#!/bin/sh\nulimit -Sn > \"$1.limit\"\n");
  ASSERT_EQ(chmod((l.t.str() + "/bin/xdg-open").c_str(), 0755), 0);
  const std::string ws = l.ws, bin = l.t.str() + "/bin";
  std::string r = in_child(
      [&] {
        base::raise_fd_limit();
        setenv("PATH", bin.c_str(), 1);
        return status_text(fscmd::open_in_browser(ws, "a.txt"));
      },
      false, RLIM_INFINITY, 256);
  EXPECT_EQ(r, "ok");
  std::string limit;
  for (int i = 0; i < 100 && limit.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(l.in("a.txt.limit"))) limit = l.read("a.txt.limit");
  }
  EXPECT_EQ(limit, "256\n");
}

}  // namespace
