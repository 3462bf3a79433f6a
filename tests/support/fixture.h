// Test fixtures shared by every suite: temporary folders, files, child processes and the
// headless command runner.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed (recursively) when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `content` to the relative path, creating parent folders.
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;

 private:
  fs::path path_;
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs argv (no shell) in `cwd`, with `env` added to the environment, feeding `input` on stdin.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd = "",
                          const std::vector<std::string>& env = {}, const std::string& input = "");

// Runs a shell command line with /bin/sh -c in `cwd`; fails the test when it exits non-zero.
std::string sh(const std::string& command, const std::string& cwd = "");

// Removes a chain of folders `dir`/d/d/d/… too deep to remove by path, level by level from the
// top (each level's "d" is moved up in place of its parent).
void remove_folder_chain(const std::string& dir);

// One call through the headless runner: {"ok": bool, "value": reply-or-error-text}.
struct CmdReply {
  bool ok = false;
  nlohmann::json value;  // the reply, or the error text as a string
};
CmdReply norvi_cmd(const std::string& command, const nlohmann::json& args);

// A stream of requests through the headless runner; returns every output line, parsed.
std::vector<nlohmann::json> norvi_cmd_stream(const std::vector<nlohmann::json>& requests,
                                             const std::vector<std::string>& env = {});

}  // namespace testing_support

namespace testing_support {
// One call through the real command table in this process (window "main"); async commands are
// waited for.
CmdReply invoke(const std::string& command, const nlohmann::json& args);
// Same, for a payload as JSON text, read the way the page's calls are read.
CmdReply invoke_payload(const std::string& command, const std::string& payload);
// Same, with `args` written by the reply writer first: strings that hold path text
// (base::path_text) travel as the page sends them back, with "\\udcXX" escapes.
CmdReply invoke_as_page(const std::string& command, const nlohmann::json& args);
// A reply's JSON text as the page reads it, with path texts kept (base::path_text form);
// discarded when it is not JSON.
nlohmann::json page_json(const std::string& text);
}  // namespace testing_support

namespace webview {
struct CallContext;
}
namespace testing_support {
// One call through the real command table with the caller's own context (window, emitter,
// state); async commands are waited for.
CmdReply invoke_with(const std::string& command, const nlohmann::json& args, const webview::CallContext& ctx);
}  // namespace testing_support
