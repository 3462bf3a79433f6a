/*
 * Resolves the path inside the workspace root, starts the desktop opener on the result and hands
 * the child process to a background thread that collects its exit.
 */
#include "fscmd/open.h"

#include <sys/wait.h>

#include <thread>

#include "base/spawn.h"
#include "fscmd/confine.h"
#include "fscmd/os_error.h"

namespace fscmd {

base::Status open_in_browser(const std::string& root, const std::string& path) {
  BASE_TRY(abs, resolve_inside(root, path));
  // Its own session keeps the opener out of any terminal's job control.
  base::SpawnOptions spawn;
  spawn.program = kOpener;
  spawn.args = {kOpener, abs};
  spawn.new_session = true;
  base::Spawned started = base::spawn_process(spawn);
  if (started.step == base::Spawned::kFind)
    return base::Err(std::string("cannot open files: `") + kOpener +
                     "` was not found on the search path (install xdg-utils)");
  if (!started.ok()) return base::Err(std::string(kOpener) + ": " + os_error_text(started.error));
  pid_t pid = started.pid;
  // The thread copies the pid because this function's locals are gone once it returns. The exit
  // status is dropped, so success means only that the opener started.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace fscmd
