// Running the user's own `git` program for the commands that talk to remotes, so that the
// user's remotes, credentials and credential helpers apply unchanged.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace gitcmd {

// What the end of the process does with a run still under way.
enum class AtExit {
  // Waits on a remote or only reads: ended at once, which loses nothing.
  cut,
  // Writes the index or the work tree: never cut halfway. Its output goes to files in memory
  // rather than pipes, so that it finishes on its own even after the process has gone.
  finish,
};

struct GitProgramResult {
  bool success = false;  // exited with status 0
  std::string output;    // stdout and stderr, each decoded lossily and trimmed, joined by "\n"
};

// Runs `git -C <folder> <args...>` found on PATH, with an argument vector (no shell), stdin
// reading as empty, and the child in a session of its own so that it has no controlling
// terminal and can never stop to prompt on one. The environment is inherited unchanged.
// Waits for the program as long as it works: when none of the processes of its session uses
// CPU time or reads or writes anything for 120 seconds (a remote that went silent), they are
// killed and the call fails with "`git {command}` was stopped: nothing happened for 120
// seconds …". Otherwise fails only when the program cannot be started: "could not run `git`
// ({os error}) — is git installed?", or when the process is ending.
base::Result<GitProgramResult> run_git_cli(const std::string& folder, const std::vector<std::string>& args,
                                           AtExit at_exit = AtExit::cut);

// The same run with the raw output kept apart: stdout and stderr as bytes, undecoded.
struct GitProgramOutput {
  bool success = false;
  std::string out, err;
};
base::Result<GitProgramOutput> run_git_raw(const std::string& folder, const std::vector<std::string>& args,
                                           AtExit at_exit = AtExit::cut);

// For the end of the process: refuses new runs from now on and ends every run under way that
// may be cut (the git program and the helpers it started), whose answers nobody waits for any
// longer. Each is asked to end first, so that git takes away the lock files it holds; one still
// there after a second is killed. Runs that finish are left to finish (their writers' locks
// wait for them). Returns when the runs it ended are gone.
void end_git_programs();
// Lets runs start again after end_git_programs().
void allow_git_programs_again_for_tests();

// The text of a program's stdout and stderr as the remote commands show it: each decoded
// lossily and trimmed of white space at both ends, joined by a line break when both are
// non-empty.
std::string combine_program_output(const std::string& out, const std::string& err);

// The stall limit and how often activity is looked at, shortened by tests; gives back the values
// it replaced.
std::pair<int, int> set_git_stall_limit_for_tests(int limit_ms, int check_ms);

}  // namespace gitcmd
