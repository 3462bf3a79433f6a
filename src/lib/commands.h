// The command table: every command a page may call by name, its argument decoding and the
// function of subsystems 2 to 5 that it runs. Each subsystem contributes its rows from a file
// of its own (commands_*.cpp); this header is the one place that joins them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "json/args.h"
#include "webview/host.h"

namespace norvi {

using Json = nlohmann::ordered_json;

// A synchronous command: decodes its arguments in table order (the first failure is the
// rejection text) and runs its function on the calling thread.
using SyncCommand = base::Result<Json> (*)(const jsonargs::Args& args, webview::CallContext& ctx);
// An asynchronous command: runs on a thread of its own, decodes its arguments there and
// answers through the responder exactly once.
using AsyncCommand = void (*)(const jsonargs::Args& args, webview::CallContext& ctx,
                              webview::Responder& responder);

struct CommandRow {
  std::string_view name;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

// Rows of each subsystem, in the file named beside each.
std::vector<CommandRow> fs_command_rows();          // commands_fs.cpp
std::vector<CommandRow> watch_command_rows();       // commands_watch.cpp
std::vector<CommandRow> git_core_command_rows();    // commands_git.cpp
std::vector<CommandRow> git_branch_command_rows();  // commands_git_branches.cpp
std::vector<CommandRow> chat_command_rows();        // commands_chat.cpp
std::vector<CommandRow> pty_command_rows();         // commands_pty.cpp

// The command dispatcher. Returns false when `name` is no command (the caller then rejects
// the call with not_found_text(name)); otherwise the call has been answered, or will be by the
// task it started. Never throws: a failure inside a command rejects that call only.
bool invoke_handler(std::string_view name, jsonargs::Args args, webview::CallContext ctx,
                    std::shared_ptr<webview::Responder> responder);

class CallQueue;

// How a page's call runs: returns false when `name` is no command; otherwise hands the call to
// `queue` (call_order.h), which runs it off the calling thread in its window's order, decoding its
// arguments there with `decode`, and the call is answered from that thread.
bool queue_call(CallQueue& queue, std::string_view name, std::function<jsonargs::Args()> decode,
                webview::CallContext ctx, std::shared_ptr<webview::Responder> responder);

// The queue a call of `ctx`'s window is ordered in: one per window, not per label, so that a window
// opened later under a closed one's label does not wait behind what the closed one left queued.
std::string queue_key(const webview::CallContext& ctx);

// "Command {name} not found".
std::string not_found_text(std::string_view name);

// The answer of a call whose window closed before it could run (nobody reads it).
std::string window_closed_text();

// Whether `name` is in the table.
bool has_command(std::string_view name);

// Registers the shared state every command and handler relies on, in start-up order.
void register_shared_state(webview::StateRegistry& state);

// What a window leaves when it is gone: its terminals end, and its watch stops, so that a later
// window of the same label gets none of its lists. Calls of that window still waiting their turn
// start neither again: they see its WindowLife ended, which happens before this runs.
void end_window_state(webview::StateRegistry& state, const std::string& label);

}  // namespace norvi
