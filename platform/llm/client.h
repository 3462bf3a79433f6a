// Provider clients for the two wire dialects: one model turn per call, streamed or not.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "llm/types.h"

namespace llm {

// Everything one model turn needs besides the client.
struct TurnRequest {
  std::string model;
  std::string preamble;  // the system prompt; left out when empty
  uint32_t max_tokens = 4096;
  std::vector<Message> messages;
  std::vector<ToolDefinition> tools;  // no "tools" key at all when empty
  bool stream = true;
};

// What one turn produced.
struct TurnReply {
  std::string text;                 // the turn's text pieces joined
  std::vector<ToolCall> tool_calls; // in the order the model made them
};

// Receives a turn's output while it streams. Tool calls are handed over once complete.
struct TurnSink {
  std::function<void(std::string_view text)> on_text;
  std::function<void(const ToolCall& call)> on_tool_call;
};

// A broken attempt is retried only while it has handed nothing over; `attempts` counts the
// first try. The wait doubles after every retry.
struct RetryPolicy {
  int attempts = 3;
  std::chrono::milliseconds first_delay{300};
  // A provider's Retry-After (on 429 and 503) is waited for up to this long; a longer one is
  // cut to it, so that a server cannot hold a request for hours.
  std::chrono::milliseconds longest_wait{30000};
};

// Bounds of one request, so that a provider that stalls or sends without end can neither hold
// a request (with its thread and socket) for ever nor fill the memory. A bound that runs out
// ends the turn with its own text and is not retried.
struct Limits {
  std::chrono::milliseconds connect{30000};  // no connection made within this
  std::chrono::milliseconds idle{120000};    // no byte sent or received for this
  std::size_t max_reply_bytes = 64 * 1024 * 1024;  // a whole or streamed reply's body
};

// The bounds every new client starts with. Only tests change them (to run a stall in
// milliseconds); the application never does.
Limits default_limits();
void override_default_limits_for_tests(const Limits& limits);

class Client {
 public:
  // The base URL is used exactly as given, with "/" added when it does not end with one, then
  // "chat/completions" or "v1/messages". The key is sent without the blanks a paste may bring
  // along at either end; an empty key sends no key header. A key that cannot be an HTTP
  // header value is refused here, before any request (the text never holds the key).
  static base::Result<Client> create(ApiFormat format, std::string key, std::string base_url);

  ApiFormat format() const { return format_; }
  const std::string& endpoint() const { return endpoint_; }
  void set_retry_policy(RetryPolicy policy) { retry_ = policy; }
  void set_limits(const Limits& limits) { limits_ = limits; }

  // Runs one model turn. Text pieces reach `sink` as they are decoded. Errors name the
  // transport's message, the HTTP status with the provider's message, or the provider's
  // mid-stream error; none contains the key.
  base::Result<TurnReply> turn(const TurnRequest& request, const TurnSink& sink) const;

  // The request body for `request` (JSON text); exposed for tests and benchmarks.
  std::string request_body(const TurnRequest& request) const;

 private:
  Client() = default;
  struct Attempt;
  Attempt attempt(const TurnRequest& request, const std::string& body, const TurnSink& sink) const;

  ApiFormat format_ = ApiFormat::OpenAiCompatible;
  std::string key_;
  std::string endpoint_;
  RetryPolicy retry_;
  Limits limits_;
};

}  // namespace llm
