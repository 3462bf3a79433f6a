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
inline double run_quiet(std::vector<std::string> args, const std::string& cwd = "") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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

}  // namespace bench_support
