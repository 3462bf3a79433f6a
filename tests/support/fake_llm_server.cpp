/*
 * Serves scripted HTTP replies on a loopback port from a background thread, records what the
 * client sent, and builds OpenAI- and Anthropic-style event streams to use as reply text. The
 * thread takes one connection at a time: answer reads a request, pops the next FakeReply from the
 * script and writes it in chunks, after which the connection is closed. The script, the recorded
 * requests and the answered count are shared with the test's threads under mutex_, while stop_
 * ends both the accept loop and a held reply.
 */
#include "support/fake_llm_server.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

using Json = nlohmann::json;

// Loops because send may take only part of the data. With MSG_NOSIGNAL a client that has hung up
// gives a false return instead of a SIGPIPE, which by default would kill the test process.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Requests to the loopback server must not be sent through a proxy named in the environment.
void bypass_proxy_for_loopback() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* current = std::getenv(name);
    std::string value = current && *current ? std::string(current) + ",127.0.0.1" : "127.0.0.1";
    setenv(name, value.c_str(), 1);
  }
}

}  // namespace

FakeLlmServer::FakeLlmServer(std::vector<FakeReply> script, std::chrono::milliseconds time_limit)
    : deadline_(std::chrono::steady_clock::now() + time_limit), script_(script.begin(), script.end()) {
  // A function-local static runs this once per process, so later servers don't append the address
  // again.
  static const bool once = (bypass_proxy_for_loopback(), true);
  (void)once;
  // port_ is filled in before the thread starts, so base_url() is usable as soon as the
  // constructor returns.
  listen_fd_ = testing_support::listen_on_loopback(&port_);
  thread_ = std::thread([this] { serve(); });
}

FakeLlmServer::~FakeLlmServer() {
  // The flag must come before the join, or the loop would run on to its own limits; the join comes
  // before the close so that the thread never polls a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

void FakeLlmServer::add(FakeReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

std::string FakeLlmServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeLlmServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts connections that are over, not requests recorded: one dropped before its headers were
// complete counts too, so requests() may hold fewer than n entries.
bool FakeLlmServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return answered_ >= n; });
}

void FakeLlmServer::serve() {
  // A bound on the number of connections, on top of the time limit: a client stuck in a retry
  // loop cannot keep a test alive.
  constexpr int kMaxConnections = 256;
  for (int served = 0; !stop_ && served < kMaxConnections && std::chrono::steady_clock::now() < deadline_;) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++served;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that connects and then stays silent makes recv fail after 5 seconds, so it can't
    // block the only serving thread for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    answer(fd);
    ::close(fd);
    {
      std::lock_guard lock(mutex_);
      ++answered_;
    }
    cv_.notify_all();
  }
}

void FakeLlmServer::answer(int fd) {
  std::string in;
  char buf[8192];
  std::size_t header_end;
  // Headers may arrive over several reads, and the last read may already hold the start of the
  // body. A client that closes early, or sends over 1 MiB without a blank line, is dropped
  // unrecorded and uses up no scripted reply.
  while ((header_end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<std::size_t>(n));
    if (in.size() > (1 << 20)) return;
  }
  RecordedRequest req;
  std::string head = in.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // In `POST /v1/chat HTTP/1.1` the spaces are at 4 and 13, so the path is the 8 characters from
  // 5: `/v1/chat`.
  auto sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  req.method = request_line.substr(0, sp1);
  req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    // Names are stored in lower case, which the content-length lookup below relies on; a repeated
    // header keeps its last value.
    if (auto colon = h.find(':'); colon != std::string::npos)
      req.headers[lower(h.substr(0, colon))] = trim(h.substr(colon + 1));
    pos = e + 2;
  }
  std::size_t length = req.has_header("content-length") ? std::stoul(req.header("content-length")) : 0;
  req.body = in.substr(header_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }

  FakeReply reply;
  {
    // Recording and popping share one lock, so requests() is in script order. The request is
    // visible there before any of its reply is sent.
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    if (script_.empty()) {
      reply.status = 500;
      reply.content_type = "application/json";
      reply.pieces = {R"({"error":{"message":"the fake server has no scripted reply left"}})"};
    } else {
      reply = std::move(script_.front());
      script_.pop_front();
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  if (!send_all(fd, out)) return;
  for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
    if (i > 0 && reply.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.pause_ms));
    const std::string& piece = reply.pieces[i];
    // A chunk of length zero would end the body, so an empty piece is not sent; its pause has
    // still been taken.
    if (piece.empty()) continue;
    char size[32];
    // Chunk sizes are written in hexadecimal: a piece of 26 bytes is preceded by `1a`.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    std::string chunk = size + piece + "\r\n";
    // Runs on the serving thread just before piece i is sent, with mutex_ free, so it may call
    // add() or requests().
    if (reply.on_write) reply.on_write(i);
    if (!send_all(fd, chunk)) return;
  }
  // A held reply never gets its final chunk, and `cut` is not looked at when hold_ms is set.
  if (reply.hold_ms > 0) {
    // Silent until the client gives up: its close makes the socket readable (end of file).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.hold_ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // Stray bytes from the client also make the socket readable; they are read and dropped, and
      // only end of file or an error ends the hold early.
      if (::poll(&p, 1, 50) > 0) {
        char b;
        if (::recv(fd, &b, 1, MSG_DONTWAIT) <= 0) break;
      }
    }
    return;
  }
  if (reply.cut) {
    // Reset rather than close cleanly, so the client sees the body end mid-way.
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  // The zero-length chunk tells the client that the body is complete.
  send_all(fd, "0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
  // Let the client read the end before the socket goes (a close with unread input resets).
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 1000);
}

// The blank line ends the event. `data` must be a single line, which dump() without indentation
// ensures by escaping newlines inside strings.
std::string sse_event(const std::string& data, const std::string& name) {
  std::string out;
  if (!name.empty()) out += "event: " + name + "\n";
  return out + "data: " + data + "\n\n";
}

std::string openai_text_stream(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces)
    out += sse_event(Json{{"choices", {{{"index", 0}, {"delta", {{"content", p}}}}}}}.dump());
  return out + openai_finish("stop");
}

// Empty id and name are left out, so a call can be streamed in parts: a first chunk with both,
// then more with the same index and only further argument text. `args` is sent as a string and
// need not be valid JSON by itself.
std::string openai_tool_chunk(int index, const std::string& id, const std::string& name, const std::string& args) {
  Json call = {{"index", index}};
  if (!id.empty()) call["id"] = id, call["type"] = "function";
  Json fn = Json::object();
  if (!name.empty()) fn["name"] = name;
  fn["arguments"] = args;
  call["function"] = fn;
  return sse_event(Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}}}}}.dump());
}

// The reason comes with an empty delta, followed by the `[DONE]` marker, which is not JSON.
std::string openai_finish(const std::string& reason) {
  return sse_event(Json{{"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", reason}}}}}.dump()) +
         sse_event("[DONE]");
}

std::string anthropic_message_start() {
  return sse_event(
      Json{{"type", "message_start"},
           {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array()}}}}
          .dump(),
      "message_start");
}

// The stop reason travels in message_delta, so that event has to precede message_stop.
std::string anthropic_message_stop(const std::string& stop_reason) {
  return sse_event(Json{{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}}}}.dump(), "message_delta") +
         sse_event(R"({"type":"message_stop"})", "message_stop");
}

std::string anthropic_text_stream(const std::vector<std::string>& pieces) {
  std::string out = anthropic_message_start();
  out += sse_event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                   "content_block_start");
  // A ping carries no content, so the client under test has to pass over it without disturbing the
  // text.
  out += sse_event(R"({"type": "ping"})", "ping");
  for (const std::string& p : pieces)
    out += sse_event(Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", p}}}}
                         .dump(),
                     "content_block_delta");
  out += sse_event(R"({"type":"content_block_stop","index":0})", "content_block_stop");
  return out + anthropic_message_stop("end_turn");
}

// Cuts text at byte offsets, so a cut may fall inside an event or a multibyte character. Offsets
// should ascend: one at or before the previous cut, or at or past the end, is ignored. `abcdef`
// with 2, 2, 4, 9 gives `ab`, `cd`, `ef`. The pieces always join back to the text, and an empty
// text gives one empty piece.
std::vector<std::string> split_at(const std::string& text, const std::vector<std::size_t>& offsets) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t off : offsets) {
    if (off <= start || off >= text.size()) continue;
    out.push_back(text.substr(start, off - start));
    start = off;
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace testing_support
