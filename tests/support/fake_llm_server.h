// A loopback stand-in for an LLM provider: answers each request with the next scripted reply,
// written piece by piece, and records what it was sent. Listens on 127.0.0.1 on a free port,
// serves at most as many requests as it has replies (later ones get HTTP 500) and stops on
// its own after a time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

struct FakeReply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> pieces;  // each written (as one chunk) and flushed on its own
  int pause_ms = 0;                 // wait between pieces, so that they arrive in separate reads
  bool cut = false;                 // close the connection after the pieces, mid-body
  // Called right before piece `i` is handed to the socket (benchmarks time from here).
  std::function<void(std::size_t i)> on_write;
  // After the pieces, fall silent mid-body: the connection stays open, nothing more is sent,
  // until the client goes or this many milliseconds pass (a stalled provider).
  int hold_ms = 0;
  // More header lines, e.g. {"Retry-After", "1"}.
  std::vector<std::pair<std::string, std::string>> headers = {};
};

class FakeLlmServer {
 public:
  explicit FakeLlmServer(std::vector<FakeReply> script = {},
                         std::chrono::milliseconds time_limit = std::chrono::seconds(60));
  ~FakeLlmServer();
  FakeLlmServer(const FakeLlmServer&) = delete;
  FakeLlmServer& operator=(const FakeLlmServer&) = delete;

  void add(FakeReply reply);
  int port() const { return port_; }
  // "http://127.0.0.1:{port}" (no trailing slash).
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;
  // Waits (bounded) until `n` requests have been answered.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void serve();
  void answer(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<FakeReply> script_;
  std::vector<RecordedRequest> requests_;
  std::size_t answered_ = 0;
  std::thread thread_;
};

// Reply builders in the two dialects.
// One SSE event: "event: {name}\n" (when named) and "data: {data}\n\n".
std::string sse_event(const std::string& data, const std::string& name = "");
// A streamed chat-completions reply carrying `pieces` as text deltas, then finish and [DONE].
std::string openai_text_stream(const std::vector<std::string>& pieces);
// A streamed chat-completions chunk with tool-call fragments {index, id, name, arguments}.
std::string openai_tool_chunk(int index, const std::string& id, const std::string& name, const std::string& args);
std::string openai_finish(const std::string& reason);  // finish chunk and [DONE]
// A streamed messages reply carrying `pieces` as text deltas of one block, then message_stop.
std::string anthropic_text_stream(const std::vector<std::string>& pieces);
std::string anthropic_message_start();
std::string anthropic_message_stop(const std::string& stop_reason);
// Splits `text` into pieces at the given byte offsets (ascending).
std::vector<std::string> split_at(const std::string& text, const std::vector<std::size_t>& offsets);

}  // namespace testing_support
