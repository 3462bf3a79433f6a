// Running a reference tool from a benchmark: no shell, its output thrown away, as a user's
// shell would run it with the output sent nowhere.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

// Runs argv (looked up on the PATH) in `cwd` ("" for the current folder) with its standard
// output sent to /dev/null and waits for it; the child's peak resident size in MiB, 0 when it
// could not be started.
inline double run_quiet(std::vector<std::string> args, const std::string& cwd = "", const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  double peak = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) == pid) peak = static_cast<double>(ru.ru_maxrss) / 1024.0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return peak;
}

// As run_quiet, with the standard output kept in the file `out` (its size is the reply's).
inline double run_to_file(std::vector<std::string> args, const std::string& out) {
  return run_quiet(std::move(args), "", out);
}

}  // namespace bench_support
