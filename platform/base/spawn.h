// Starting a program the way every child of this process is started: its own signal
// dispositions and mask reset, the open-file limit the process started with given back, and a
// failure to start reported to the caller (never a child that silently exits).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>


namespace base {

// What one of the child's standard streams is.
enum : int { kInheritStream = -2, kNullStream = -1 };

struct SpawnOptions {
  // A name without "/" is looked up in PATH.
  std::string program;
  // argv[0] included.
  std::vector<std::string> args;
  // Standard input, output and error: a descriptor of the caller's, kInheritStream or
  // kNullStream (/dev/null).
  int streams[3] = {kInheritStream, kInheritStream, kInheritStream};
  // Empty: the caller's folder.
  std::string cwd;
  // A session of its own (no terminal can stop it), or else with `new_group` a process group of
  // its own.
  bool new_session = false;
  bool new_group = false;
};

// A started child (`error` 0), or the errno of the step that failed: a program not found is
// {kFind, ENOENT}.
struct Spawned {
  enum Step { kFind, kStart, kStreams, kChdir, kExec };
  pid_t pid = -1;
  Step step = kStart;
  int error = 0;
  bool ok() const { return error == 0; }
};

Spawned spawn_process(const SpawnOptions& options);

// `program` looked up in PATH as the shell does (a name with "/" as it is); empty when no
// executable file of that name is found.
std::string find_program(const std::string& program);

}  // namespace base
