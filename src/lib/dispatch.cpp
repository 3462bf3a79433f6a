#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/utf8.h"
#include "lib/call_order.h"
#include "lib/commands.h"

namespace norvi {

namespace {

// Built once; the table never changes after start-up.
const std::unordered_map<std::string_view, CommandRow>& table() {
  static const auto* rows = [] {
    auto* map = new std::unordered_map<std::string_view, CommandRow>();
    for (auto part : {fs_command_rows, watch_command_rows, git_core_command_rows, git_branch_command_rows,
                      chat_command_rows, pty_command_rows}) {
      for (const CommandRow& row : part()) map->emplace(row.name, row);
    }
    return map;
  }();
  return *rows;
}

std::string failure_text(const char* what) {
  return std::string("internal error: ") + (what && *what ? what : "unknown failure");
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string queue_key(const webview::CallContext& ctx) {
  // The window's life lasts while any of its calls is queued, so its address names no other window.
  if (!ctx.window_life) return ctx.window_label;
  return ctx.window_label + '\n' + std::to_string(reinterpret_cast<std::uintptr_t>(ctx.window_life.get()));
}

std::string window_closed_text() { return "the window was closed before the call could run"; }

bool has_command(std::string_view name) { return table().count(name) != 0; }

bool invoke_handler(std::string_view name, jsonargs::Args args, webview::CallContext ctx,
                    std::shared_ptr<webview::Responder> responder) {
  auto it = table().find(name);
  if (it == table().end()) return false;
  const CommandRow& row = it->second;
  if (!args.parse_error().empty()) {
    responder->reject(args.parse_error());
    return true;
  }
  if (row.async) {
    AsyncCommand fn = row.async;
    std::thread([fn, args = std::move(args), ctx = std::move(ctx), responder]() mutable {
      try {
        fn(args, ctx, *responder);
      } catch (const std::exception& e) {
        responder->reject(failure_text(e.what()));
      } catch (...) {
        responder->reject(failure_text(nullptr));
      }
    }).detach();
    return true;
  }
  try {
    base::Result<Json> result = row.sync(args, ctx);
    // A text that is not UTF-8 (a path with escaped bytes) goes through the JSON writer, which
    // alone knows how to carry it.
    if (result && result->is_string() && base::is_valid_utf8(result->get_ref<const std::string&>()))
      responder->resolve_text(std::move(result->get_ref<std::string&>()));
    else if (result)
      responder->resolve(jsonargs::dump(*result));
    else
      responder->reject(result.error());
  } catch (const std::exception& e) {
    responder->reject(failure_text(e.what()));
  } catch (...) {
    responder->reject(failure_text(nullptr));
  }
  return true;
}

bool queue_call(CallQueue& queue, std::string_view name, std::function<jsonargs::Args()> decode,
                webview::CallContext ctx, std::shared_ptr<webview::Responder> responder) {
  if (!has_command(name)) return false;
  CallKind kind = call_kind(name);
  std::string window = queue_key(ctx);
  queue.submit(window, kind, [name = std::string(name), kind, decode = std::move(decode), ctx = std::move(ctx),
                              responder = std::move(responder)]() mutable {
    try {
      // A call of a window that closed before the call could start does nothing: its answer
      // would go nowhere, and a save or a stage it left queued must not land later over what
      // another window wrote since.
      if (!ctx.window_open()) return responder->reject(window_closed_text());
      jsonargs::Args args = decode();
      std::optional<IndexWriterLock> hold;
      if (kind.index_writer && args.parse_error().empty())
        if (auto root = args.text("root")) hold.emplace(*root);
      if (!ctx.window_open()) return responder->reject(window_closed_text());
      invoke_handler(name, std::move(args), std::move(ctx), responder);
    } catch (const std::exception& e) {
      responder->reject(failure_text(e.what()));
    } catch (...) {
      responder->reject(failure_text(nullptr));
    }
  });
  return true;
}

}  // namespace norvi
