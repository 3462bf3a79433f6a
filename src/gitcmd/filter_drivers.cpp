#include "gitcmd/filter_drivers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <git2/sys/filter.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "base/spawn.h"
#include "gitcmd/repo.h"

extern char** environ;

namespace gitcmd {

namespace {

// A driver that neither reads nor writes for this long is taken for hung and ended: the
// commands that run drivers answer the window, which must not wait on a stuck program.
std::atomic<int> g_driver_quiet_ms{60000};

struct Driver {
  std::string name, path, command, workdir;
  bool required = false;
  bool clean = false;  // the direction: to the repository
};

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The command line with each "%f" replaced by the quoted path ("%%" stands for "%").
std::string expand(const std::string& command, const std::string& path) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() && (command[i + 1] == 'f' || command[i + 1] == '%')) {
      out += command[i + 1] == 'f' ? shell_quoted(path) : "%";
      ++i;
    } else {
      out += command[i];
    }
  }
  return out;
}

// Runs `sh -c command` in `cwd` with `input` on standard input; true with its standard output
// when it exits with status 0. Both pipes are served together, so a driver that writes before
// it has read everything cannot stall.
bool run_driver(const std::string& command, const std::string& cwd, const std::string& input, std::string& output) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return false;
  }
  base::SpawnOptions spawn;
  spawn.program = "/bin/sh";
  spawn.args = {"/bin/sh", "-c", command};
  spawn.streams[0] = in_pipe[0];
  spawn.streams[1] = out_pipe[1];
  spawn.streams[2] = base::kNullStream;
  spawn.cwd = cwd;
  // A group of its own, so that ending a hung driver ends what its shell started too.
  spawn.new_group = true;
  base::Spawned started = base::spawn_process(spawn);
  pid_t pid = started.pid;
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (!started.ok()) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return false;
  }
  int in_fd = in_pipe[1], out_fd = out_pipe[0];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  char buf[65536];
  const int quiet_ms = g_driver_quiet_ms.load();
  bool hung = false;
  while (out_fd >= 0) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int ready = ::poll(fds, in_fd >= 0 ? 2 : 1, quiet_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      hung = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (in_fd >= 0 && fds[1].revents) {
      ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    if (fds[0].revents) {
      ssize_t n = ::read(out_fd, buf, sizeof buf);
      if (n > 0) {
        output.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(out_fd);
        out_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> config_string(git_config* cfg, const std::string& name) {
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, cfg, name.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::string value = entry->value ? entry->value : "";
  git_config_entry_free(entry);
  return value;
}

// The driver configured for `name` in the direction of `mode`; nullopt when the name has no
// driver at all (the git program then leaves the content alone).
std::optional<Driver> driver_for(git_repository* repo, const std::string& name, git_filter_mode_t mode) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  ConfigPtr cfg(raw);
  std::string prefix = "filter." + name + ".";
  Driver d;
  d.name = name;
  d.clean = mode == GIT_FILTER_TO_ODB;
  auto command = config_string(cfg.get(), prefix + (d.clean ? "clean" : "smudge"));
  int required = 0;
  if (git_config_get_bool(&required, cfg.get(), (prefix + "required").c_str()) < 0) git_error_clear();
  d.required = required != 0;
  if (!command && !d.required) return std::nullopt;
  d.command = command.value_or("");
  const char* wd = git_repository_workdir(repo);
  d.workdir = wd ? wd : git_repository_path(repo);
  return d;
}

int driver_check(git_filter*, void** payload, const git_filter_source* src, const char** attr_values) {
  const char* name = attr_values ? attr_values[0] : nullptr;
  // A set attribute without a value ("filter" alone) or an unset one names no driver.
  if (git_attr_value(name) != GIT_ATTR_VALUE_STRING || !*name) return GIT_PASSTHROUGH;
  auto driver = driver_for(git_filter_source_repo(src), name, git_filter_source_mode(src));
  if (!driver) return GIT_PASSTHROUGH;
  driver->path = git_filter_source_path(src) ? git_filter_source_path(src) : "";
  *payload = new Driver(std::move(*driver));
  return 0;
}

void driver_cleanup(git_filter*, void* payload) { delete static_cast<Driver*>(payload); }

struct DriverStream {
  git_writestream base;
  git_writestream* next;
  const Driver* driver;
  std::string input;
};

int stream_write(git_writestream* s, const char* buffer, size_t len) {
  reinterpret_cast<DriverStream*>(s)->input.append(buffer, len);
  return 0;
}

int stream_close(git_writestream* s) {
  auto* ds = reinterpret_cast<DriverStream*>(s);
  const Driver& d = *ds->driver;
  std::string output;
  bool ok = !d.command.empty() && run_driver(expand(d.command, d.path), d.workdir, ds->input, output);
  if (!ok) {
    if (d.required) {
      git_error_set_str(GIT_ERROR_FILTER,
                        (d.path + ": " + (d.clean ? "clean" : "smudge") + " filter '" + d.name + "' failed").c_str());
      return -1;
    }
    output = std::move(ds->input);  // a failing optional driver leaves the content as it is
  }
  if (int rc = ds->next->write(ds->next, output.data(), output.size()); rc < 0) return rc;
  return ds->next->close(ds->next);
}

void stream_free(git_writestream* s) { delete reinterpret_cast<DriverStream*>(s); }

int driver_stream(git_writestream** out, git_filter*, void** payload, const git_filter_source*, git_writestream* next) {
  auto* ds = new DriverStream{};
  ds->base.write = stream_write;
  ds->base.close = stream_close;
  ds->base.free = stream_free;
  ds->next = next;
  ds->driver = static_cast<const Driver*>(*payload);
  *out = &ds->base;
  return 0;
}

// Runs after the library's own filters on the way to the work tree and before them on the way
// to the repository, as the git program orders its driver.
constexpr int kDriverPriority = 200;

base::Result<std::string> through_filters(git_repository* repo, const std::string& path, std::string_view bytes,
                                          git_filter_mode_t mode) {
  git_filter_list* raw = nullptr;
  if (int rc = git_filter_list_load(&raw, repo, nullptr, path.c_str(), mode, GIT_FILTER_DEFAULT); rc < 0)
    return git_err(rc);
  if (!raw) return std::string(bytes);
  std::unique_ptr<git_filter_list, void (*)(git_filter_list*)> filters(raw, git_filter_list_free);
  OwnedBuf out;
  if (int rc = git_filter_list_apply_to_buffer(&out.buf, filters.get(), bytes.data(), bytes.size()); rc < 0)
    return git_err(rc);
  return std::string(out.view());
}

}  // namespace

void register_filter_drivers() {
  static git_filter filter = [] {
    git_filter f;
    git_filter_init(&f, GIT_FILTER_VERSION);
    f.attributes = "filter=*";
    f.check = driver_check;
    f.stream = driver_stream;
    f.cleanup = driver_cleanup;
    return f;
  }();
  if (git_filter_register("norvi-driver", &filter, kDriverPriority) < 0) git_error_clear();
}

bool has_filter_driver(git_repository* repo, const std::string& path) {
  const char* value = nullptr;
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), "filter") < 0) {
    git_error_clear();
    return false;
  }
  if (git_attr_value(value) != GIT_ATTR_VALUE_STRING || !*value) return false;
  auto clean = driver_for(repo, value, GIT_FILTER_TO_ODB);
  auto smudge = driver_for(repo, value, GIT_FILTER_TO_WORKTREE);
  return clean || smudge;
}

bool has_ident(git_repository* repo, const std::string& path) {
  const char* value = nullptr;
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), "ident") < 0) {
    git_error_clear();
    return false;
  }
  return git_attr_value(value) == GIT_ATTR_VALUE_TRUE;
}

std::string collapse_idents(std::string_view src) {
  std::string out;
  out.reserve(src.size());
  for (;;) {
    size_t dollar = src.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(src.substr(0, dollar + 1));
    src.remove_prefix(dollar + 1);
    if (src.size() > 3 && src.substr(0, 3) == "Id:") {
      size_t end = src.find('$', 3);
      if (end == std::string_view::npos) break;
      // A line break before the closing "$": not an expanded ident; the search goes on after
      // the "$" just copied.
      if (src.substr(3, end - 3).find('\n') != std::string_view::npos) continue;
      out.append("Id$");
      src.remove_prefix(end + 1);
    }
  }
  out.append(src);
  return out;
}

base::Result<std::string> shown_work_form(git_repository* repo, const std::string& path, std::string_view bytes) {
  if (has_filter_driver(repo, path)) return to_stored_form(repo, path, bytes);
  if (has_ident(repo, path)) return collapse_idents(bytes);
  return std::string(bytes);
}

base::Result<std::string> to_stored_form(git_repository* repo, const std::string& path, std::string_view bytes) {
  return through_filters(repo, path, bytes, GIT_FILTER_TO_ODB);
}

base::Result<std::string> to_work_form(git_repository* repo, const std::string& path, std::string_view bytes) {
  return through_filters(repo, path, bytes, GIT_FILTER_TO_WORKTREE);
}

void set_filter_driver_quiet_limit_for_tests(int ms) { g_driver_quiet_ms.store(ms); }

}  // namespace gitcmd
