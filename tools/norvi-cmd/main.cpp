// norvi-cmd: runs the application's commands headless, with the real command table.
//
//   norvi-cmd <command> '<json args>'   prints the reply JSON, or the error text (exit 1)
//   norvi-cmd                           one request per stdin line:
//       {"cmd": "...", "args": {...}, "window": "main"}  or  {"sleep": ms}
//     and one JSON line per reply ({"reply": v} / {"error": "text"}), event
//     ({"event": name, "payload": v}) and channel message ({"channel": v}), in the order they
//     happen. An argument given as "$channel" becomes a new channel for that call. At end of
//     input it waits for pending replies and for events still due, then exits.
//   Terminal output is acknowledged once it is printed, as the page does once its emulator has
//   written it, so a session keeps streaming past its unacknowledged-output bound.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/call_args.h"
#include "lib/commands.h"
#include "lib/startup.h"
#include "ptycmd/pty_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
// Replies are printed with their fields in the order the command wrote them, as the page sees them.
using Json = nlohmann::ordered_json;

class Output {
 public:
  void line(const Json& j) {
    std::string text = jsonargs::dump(j);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    last_ = Clock::now();
  }
  Clock::time_point last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  Clock::time_point last_ = Clock::now();
};

Output g_out;

Json parse_or_string(const std::string& text) {
  Json v = Json::parse(text, nullptr, false);
  return v.is_discarded() ? Json(text) : v;
}

// Acknowledges printed terminal output through the command table, on a thread of its own: the
// event arrives on the session's reader thread, which must not wait on its own session.
class Acknowledger {
 public:
  explicit Acknowledger(webview::StateRegistry& state) : state_(state) {
    std::thread([this] { run(); }).detach();
  }
  void add(std::string id, std::size_t units) {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(id), units);
    cv_.notify_one();
  }

 private:
  struct Discard : webview::Responder {
    void resolve(std::string) override {}
    void reject(std::string) override {}
  };
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto [id, units] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      webview::CallContext ctx;
      ctx.window_label = "main";
      ctx.state = &state_;
      norvi::invoke_handler("pty_ack", jsonargs::Args("pty_ack", Json{{"id", id}, {"written", units}}),
                            std::move(ctx), std::make_shared<Discard>());
    }
  }
  webview::StateRegistry& state_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::size_t>> queue_;
};

class PrintEmitter : public webview::Emitter {
 public:
  explicit PrintEmitter(webview::StateRegistry& state) : acks_(state) {}
  void emit_to(std::string_view window, std::string_view event, std::string payload) override {
    g_out.line({{"event", std::string(event)}, {"window", std::string(window)}, {"payload", parse_or_string(payload)}});
  }
  void emit_all(std::string_view event, std::string payload) override {
    Json value = parse_or_string(payload);
    g_out.line({{"event", std::string(event)}, {"payload", value}});
    if (event == "pty://output" && value.is_object() && value.value("id", Json()).is_string() &&
        value.value("data", Json()).is_string())
      acks_.add(value["id"].get<std::string>(), norvi::ptycmd::utf16_length(value["data"].get_ref<const std::string&>()));
  }

 private:
  Acknowledger acks_;
};

class PrintChannel : public webview::Channel {
 public:
  explicit PrintChannel(int id) : id_(id) {}
  void send(std::string message) override { g_out.line({{"channel", parse_or_string(message)}, {"id", id_}}); }

 private:
  int id_;
};

// Counts calls still waiting for their answer, so the end of input can wait for them.
struct Pending {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void done() {
    std::lock_guard lock(mutex);
    --count;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return count == 0; });
  }
};

Pending g_pending;

class LineResponder : public webview::Responder {
 public:
  explicit LineResponder(Json id) : id_(std::move(id)) {}
  void resolve(std::string value) override { finish({{"reply", parse_or_string(value)}}); }
  void reject(std::string error) override { finish({{"error", error}}); }

 private:
  void finish(Json line) {
    if (!id_.is_null()) line["id"] = id_;
    g_out.line(line);
    g_pending.done();
  }
  Json id_;
};

class OneShotResponder : public webview::Responder {
 public:
  void resolve(std::string value) override { finish(value, true); }
  void reject(std::string error) override { finish(error, false); }
  bool wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return ok_;
  }

 private:
  void finish(std::string text, bool ok) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    ok_ = ok;
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
  std::string text_;
};

struct Runner {
  webview::StateRegistry state;
  std::shared_ptr<webview::Emitter> emitter = std::make_shared<PrintEmitter>(state);
  std::atomic<int> next_channel{1};

  Runner() { norvi::register_shared_state(state); }

  // Replaces every "$channel" string at the top level of the args with a fresh channel reference.
  webview::CallContext context(const std::string& window, jsonargs::Args& args) {
    std::vector<std::string> channel_keys;
    if (args.value().is_object()) {
      for (auto& [key, value] : args.value().items())
        if (value.is_string() && value.get_ref<const std::string&>() == "$channel") channel_keys.push_back(key);
    }
    for (const std::string& key : channel_keys) args.put_text(key, "__CHANNEL__:" + std::to_string(next_channel++));
    webview::CallContext ctx;
    ctx.window_label = window;
    ctx.emitter = emitter;
    ctx.state = &state;
    ctx.open_channel = [](std::string_view ref) -> std::shared_ptr<webview::Channel> {
      constexpr std::string_view prefix = "__CHANNEL__:";
      if (ref.substr(0, prefix.size()) != prefix) return nullptr;
      return std::make_shared<PrintChannel>(std::atoi(std::string(ref.substr(prefix.size())).c_str()));
    };
    return ctx;
  }
};

using Member = std::pair<std::string, std::string_view>;

// The text of each top-level member of the JSON object `text`, in order; nothing when `text` is
// not an object. The values are only delimited here: each is parsed by whoever takes it.
std::optional<std::vector<Member>> object_members(std::string_view text) {
  std::size_t i = 0;
  auto space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  };
  auto skip_string = [&] {  // at the opening quote
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') return ++i, true;
    }
    return false;
  };
  std::vector<Member> out;
  space();
  if (i >= text.size() || text[i++] != '{') return std::nullopt;
  space();
  if (i < text.size() && text[i] == '}') return ++i, space(), i == text.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    space();
    std::size_t key_start = i;
    if (i >= text.size() || text[i] != '"' || !skip_string()) return std::nullopt;
    Json key = Json::parse(text.substr(key_start, i - key_start), nullptr, false);
    if (!key.is_string()) return std::nullopt;
    space();
    if (i >= text.size() || text[i++] != ':') return std::nullopt;
    space();
    std::size_t start = i;
    int depth = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        if (!skip_string()) return std::nullopt;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && depth-- == 0) break;
      if (c == ',' && depth == 0) break;
      ++i;
    }
    std::size_t end = i;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    if (end == start || i >= text.size()) return std::nullopt;
    out.emplace_back(key.get<std::string>(), text.substr(start, end - start));
    if (text[i++] == '}') break;
  }
  space();
  return i == text.size() ? std::optional(out) : std::nullopt;
}

int run_one(Runner& runner, const std::string& name, const std::string& args_text) {
  // The name first, as the application does: an unknown command never has its arguments read.
  if (!norvi::has_command(name)) {
    std::printf("%s\n", norvi::not_found_text(name).c_str());
    return 1;
  }
  // Decoded as the page's calls are, so that what runs here is what the page sees.
  jsonargs::Args args = jsonargs::parse_call_args(name, args_text);
  auto ctx = runner.context("main", args);
  auto responder = std::make_shared<OneShotResponder>();
  if (!norvi::invoke_handler(name, std::move(args), std::move(ctx), responder)) {
    std::printf("%s\n", norvi::not_found_text(name).c_str());
    return 1;
  }
  return responder->wait() ? 0 : 1;
}

int run_stream(Runner& runner) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The arguments keep their own text, for the page's decoder; the rest is plain JSON.
    auto members = object_members(line);
    Json request = Json::object();
    std::string_view args_text = "{}";
    for (const auto& [key, text] : members ? *members : std::vector<Member>()) {
      if (key == "args") {
        args_text = text;
        continue;
      }
      request[key] = Json::parse(text, nullptr, false);
      if (request[key].is_discarded()) members.reset();
    }
    if (!members) {
      g_out.line({{"error", "the request is not a JSON object"}});
      continue;
    }
    if (request.contains("sleep")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(request.value("sleep", 0)));
      continue;
    }
    auto text_field = [&](const char* key, const char* fallback) {
      auto it = request.find(key);
      return it != request.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    std::string name = text_field("cmd", "");
    std::string window = text_field("window", "main");
    Json id = request.contains("id") && !request["id"].is_structured() ? request["id"] : Json();
    if (!norvi::has_command(name)) {
      Json line = {{"error", norvi::not_found_text(name)}};
      if (!id.is_null()) line["id"] = id;
      g_out.line(line);
      continue;
    }
    jsonargs::Args args = jsonargs::parse_call_args(name, args_text);
    auto ctx = runner.context(window, args);
    g_pending.add();
    auto responder = std::make_shared<LineResponder>(id);
    if (!norvi::invoke_handler(name, std::move(args), std::move(ctx), responder)) {
      responder->reject(norvi::not_found_text(name));
    }
  }
  g_pending.wait();
  // Events still due (a watcher's quiet period, a terminal's last output): wait until the
  // output has been quiet for a while, within a bound.
  const auto quiet = std::chrono::milliseconds(700);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && Clock::now() - g_out.last() < quiet)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  norvi::init_process();
  Runner runner;
  int status;
  if (argc >= 2) {
    status = run_one(runner, argv[1], argc >= 3 ? argv[2] : "{}");
  } else {
    status = run_stream(runner);
  }
  std::fflush(stdout);
  // Like the application, no teardown: threads and sessions end with the process.
  _exit(status);
}
