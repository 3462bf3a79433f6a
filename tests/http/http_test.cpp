// The libcurl wrapper against the loopback fake server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/http.h"
#include "support/fake_llm_server.h"
#include "support/fixture.h"
#include "support/loopback.h"

namespace {

using namespace testing_support;

http::Request post(const FakeLlmServer& server, std::string body = "{}") {
  http::Request r;
  r.url = server.base_url() + "/x";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

TEST(Http, StreamsTheBodyPieceByPieceWithStatusAndType) {
  FakeLlmServer server({{201, "Text/Event-Stream; charset=utf-8", {"one ", "two ", "three"}, 20, false, {}}});
  std::vector<std::string> pieces;
  http::ReplyHead seen;
  int heads = 0;
  auto out = http::perform(
      post(server, std::string(5000, 'b')),
      [&](const http::ReplyHead& h) {
        ++heads;
        seen = h;
        return true;
      },
      [&](std::string_view p) {
        pieces.emplace_back(p);
        return true;
      });
  ASSERT_EQ(out.kind, http::Outcome::Kind::Complete) << out.error;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(seen.status, 201);
  EXPECT_EQ(seen.content_type, "text/event-stream; charset=utf-8");
  // Pieces written 20 ms apart arrive as separate callbacks: nothing is held back.
  EXPECT_EQ(pieces, (std::vector<std::string>{"one ", "two ", "three"}));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.body, std::string(5000, 'b'));
  EXPECT_FALSE(req.has_header("expect"));
}

TEST(Http, HeaderValuesWithControlCharactersAreRefusedBeforeAnyRequest) {
  FakeLlmServer server;
  auto r = post(server);
  r.headers.push_back({"x-api-key", "secret\r\nInjected: yes"});
  auto out = http::perform(r, nullptr, nullptr);
  EXPECT_EQ(out.kind, http::Outcome::Kind::Failed);
  EXPECT_EQ(out.error, "the value of the HTTP header x-api-key contains a control character and cannot be sent");
  EXPECT_FALSE(server.wait_for_requests(1, std::chrono::milliseconds(200)));
  EXPECT_TRUE(http::check_header_value("h", "tab\tis fine \xC3\xA9").ok());
  EXPECT_FALSE(http::check_header_value("h", "del\x7f").ok());
}

TEST(Http, StoppingFromTheBodyCallback) {
  FakeLlmServer server({{200, "text/plain", {"a", "b", "c"}, 5, false, {}}});
  int calls = 0;
  auto out = http::perform(post(server), nullptr, [&](std::string_view) { return ++calls < 2; });
  EXPECT_EQ(out.kind, http::Outcome::Kind::Stopped);
  EXPECT_EQ(calls, 2);
}

TEST(Http, BrokenBodyFails) {
  FakeLlmServer server({{200, "text/plain", {"partial"}, 0, true, {}}});
  auto out = http::perform(post(server), nullptr, nullptr);
  EXPECT_EQ(out.kind, http::Outcome::Kind::Failed);
  EXPECT_FALSE(out.error.empty());
}

TEST(Http, ServerCertificatesAreVerified) {
  // A TLS server with a self-signed certificate: the system CA store does not vouch for it.
  if (run_process({"sh", "-c", "command -v openssl"}).status != 0) GTEST_SKIP() << "openssl is not installed";
  TempDir dir;
  auto made = run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                           "-days", "1", "-keyout", "key.pem", "-out", "cert.pem"},
                          dir.str());
  ASSERT_EQ(made.status, 0) << made.err;
  std::string command = "cd '" + dir.str() +
                        "' && exec timeout 20 openssl s_server -accept 127.0.0.1:0 -cert cert.pem -key key.pem "
                        "-www -naccept 1 2>&1";
  FILE* server = ::popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  std::string port;
  char line[256];
  while (port.empty() && std::fgets(line, sizeof line, server)) {
    std::string l = line;
    if (l.rfind("ACCEPT ", 0) == 0) port = l.substr(l.rfind(':') + 1, l.find_last_not_of("\r\n") - l.rfind(':'));
  }
  ASSERT_FALSE(port.empty());
  http::Request r;
  r.method = "GET";
  r.url = "https://127.0.0.1:" + port + "/";
  auto out = http::perform(r, nullptr, nullptr);
  ::pclose(server);
  EXPECT_EQ(out.kind, http::Outcome::Kind::Failed);
  EXPECT_NE(out.error.find("certificate"), std::string::npos) << out.error;
}

TEST(Http, StatusErrorText) {
  struct Case {
    long status;
    std::string body, expected;
  };
  std::vector<Case> cases = {
      {401, R"({"error":{"message":"Incorrect API key provided: sk-SECRET-1234","type":"x"}})",
       "HTTP status 401: Incorrect API key provided: ***"},
      {400, R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: too big"}})",
       "HTTP status 400: max_tokens: too big"},
      {500, R"({"error":"plain error text"})", "HTTP status 500: plain error text"},
      {404, R"({"message":"no route"})", "HTTP status 404: no route"},
      // Web pages are shown as a short plain excerpt, never as markup.
      {502, "  <html>bad gateway</html>\n", "HTTP status 502: bad gateway"},
      {404,
       "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1></center>\r\n"
       "<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n",
       "HTTP status 404: 404 Not Found nginx/1.22.1"},
      {404,
       "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Error</title>\n"
       "<style>body{color:red}</style><script>var x = '<p>no</p>';</script>\n</head>\n<body>\n"
       "<!-- comment --><pre>Cannot POST /v1/chat/completions &amp; more</pre>\n</body>\n</html>\n",
       "HTTP status 404: Error — Cannot POST /v1/chat/completions & more"},
      {503, "", "HTTP status 503"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::status_error_text(c.status, c.body, {"sk-SECRET-1234"}), c.expected);
  std::string long_body(2000, 'x');
  long_body[499] = '\xC3', long_body[500] = '\xA9';  // a character across the cut
  std::string text = http::status_error_text(500, long_body, {});
  EXPECT_EQ(text, "HTTP status 500: " + std::string(499, 'x') + "…");
}

TEST(Http, HtmlExcerptIsShortAndPlain) {
  std::string page = "<html><head><title>Big</title></head><body>" + std::string(1000, 'w') + "</body></html>";
  EXPECT_EQ(http::html_excerpt(page), "Big — " + std::string(192, 'w') + "…");  // 200 bytes and the ellipsis
  EXPECT_EQ(http::html_excerpt("<p>a&lt;b&#62;c&nbsp;d &bogus; &#x41;</p>"), "a<b>c d &bogus; A");
  EXPECT_EQ(http::html_excerpt("<html><body></body></html>"), "");
}

// A provider that echoes the key back: wherever the cut of the excerpt falls, across the key
// included, not one character of the key that could be told from the text may show.
TEST(Http, KeyAcrossTheCutOfAnExcerptNeverShows) {
  const std::string key = "sk-ant-api03-" + std::string("Zq7vB2xK9mN4pL8wR1tY6uE3iO5aS0dF4gH7jK2lC9xV1bN");
  auto shows_part = [&](const std::string& text) {
    // Any 6 characters of the key in a row count as showing it.
    for (std::size_t i = 13; i + 6 <= key.size(); ++i)
      if (text.find(key.substr(i, 6)) != std::string::npos) return true;
    return false;
  };
  for (std::size_t offset : {440u, 460u, 480u, 490u, 499u}) {
    std::string plain = std::string(offset, 'p') + key + " rest";
    std::string text = http::status_error_text(401, plain, {key});
    EXPECT_FALSE(shows_part(text)) << offset << ": " << text;
  }
  for (std::size_t offset : {150u, 170u, 190u, 199u}) {
    std::string page = "<html><body><p>" + std::string(offset, 'h') + key + "</p></body></html>";
    EXPECT_FALSE(shows_part(http::status_error_text(403, page, {key}))) << offset;
    EXPECT_FALSE(shows_part(http::html_excerpt(page, {key}))) << offset;
    EXPECT_EQ(http::html_excerpt(page, {key}).substr(0, offset), std::string(offset, 'h'));
  }
  std::string json = R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})";
  EXPECT_EQ(http::status_error_text(401, json, {key}), "HTTP status 401: Incorrect API key provided: ***");
  // JSON without a message the reader knows is shown as JSON; the escapes its writer chose
  // (an escaped slash, a letter as a numbered escape) do not hide the key.
  const std::string slashed = "sk-AB/CD+EF/GH0123456789";
  for (const std::string body : {R"({"detail":"bad key sk-AB\/CD+EF\/GH0123456789","z":1,"a":2})",
                                 R"({"error":{"code":"bad key sk-\u0041B/CD+EF/GH0123456789"}})",
                                 R"(["bad key sk-AB\/CD+EF\/GH0123456789"])"}) {
    std::string text = http::status_error_text(401, body, {slashed});
    EXPECT_EQ(text.find("GH0123"), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
  }
  EXPECT_EQ(http::status_error_text(400, R"({"detail":"x","z":1,"a":2})", {slashed}),
            R"(HTTP status 400: {"detail":"x","z":1,"a":2})");
}

TEST(Http, Redact) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"k=abc; again abc", {"abc", ""}, "k=***; again ***"},
      // A short key is redacted only where it stands as a word of its own.
      {"connect to localhost:11434 failed (key local)", {"local"}, "connect to localhost:11434 failed (key ***)"},
      {"Bearer local", {"local"}, "Bearer ***"},
      {"aaaa", {"aa"}, "aaaa"},
      {"x_abc abcd abc-1", {"abc"}, "x_abc abcd ***-1"},
      // From 8 characters on a key is redacted wherever it appears.
      {"xsk-12345678y", {"sk-12345678"}, "x***y"},
      {std::string(16, 'a'), {std::string(8, 'a')}, "******"},
      {"key sk-ABCDEFGH in text", {"sk-ABCDEFGH", "sk-ABCDEFGH "}, "key *** in text"},
      // A long key is also found with breaks put inside it; what stands around it stays.
      {"key <b>sk-ABCD<wbr>EFGH</b> shown", {"sk-ABCDEFGH"}, "key <b>***</b> shown"},
      {"key sk-ABCD\nEF GH. Again: sk-A\\nBCDEFGH", {"sk-ABCDEFGH"}, "key ***. Again: ***"},
      {"sk-ABCD<wbr>EFG", {"sk-ABCDEFGH"}, "sk-ABCD<wbr>EFG"},
      {"a < b and sk-ABCD EFGH", {"sk-ABCDEFGH"}, "a < b and ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::redact(c.text, c.secrets), c.expected) << c.text;
}

TEST(Http, ServerThatNeverAcceptsEndsAtTheConnectBound) {
  // A listener with a backlog of 0 that never accepts: once its queue holds a connection,
  // the kernel drops further handshakes and a new connection waits.
  int port = 0;
  int listener = testing_support::listen_on_loopback(&port);
  ::listen(listener, 0);
  std::vector<int> fillers;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  http::Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  r.connect_timeout = std::chrono::milliseconds(300);
  r.idle_timeout = std::chrono::seconds(60);
  auto out = http::perform(r, nullptr, nullptr);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  EXPECT_EQ(out.kind, http::Outcome::Kind::Failed);
  EXPECT_EQ(out.timeout, http::Outcome::Timeout::Connect) << out.error;
  EXPECT_EQ(out.error, "no connection within 300 ms");
}

TEST(Http, StalledServerEndsAtTheIdleBound) {
  // Headers and one piece, then silence: the bound ends the request, not the server.
  FakeReply stalled{200, "text/plain", {"first"}, 0, false, {}};
  stalled.hold_ms = 20000;
  FakeLlmServer server({stalled});
  auto r = post(server);
  r.idle_timeout = std::chrono::milliseconds(300);
  r.connect_timeout = std::chrono::milliseconds(5000);
  std::string body;
  auto out = http::perform(r, nullptr, [&](std::string_view p) {
    body += p;
    return true;
  });
  EXPECT_EQ(out.kind, http::Outcome::Kind::Failed);
  EXPECT_EQ(out.timeout, http::Outcome::Timeout::Idle);
  EXPECT_EQ(out.error, "nothing arrived for 300 ms");
  EXPECT_EQ(body, "first");
  EXPECT_EQ(http::duration_text(std::chrono::seconds(120)), "120 seconds");
  EXPECT_EQ(http::duration_text(std::chrono::seconds(1)), "1 second");
}

// A server that thinks for `first`, then answers with its header lines one at a time, `pause`
// apart: `lines` of them and then the body "done", or (lines < 0) header lines until the
// client goes away.
class TricklingServer {
 public:
  TricklingServer(std::chrono::milliseconds first, int lines, std::chrono::milliseconds pause) {
    listener_ = testing_support::listen_on_loopback(&port_);
    thread_ = std::thread([this, first, lines, pause] {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      auto send = [&](const std::string& text) {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
      };
      std::this_thread::sleep_for(first);
      bool ok = send("HTTP/1.1 200 OK\r\n");
      for (int i = 0; ok && (lines < 0 || i < lines) && !stop_; ++i) {
        std::this_thread::sleep_for(pause);
        ok = send("X-Slow-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n");
      }
      if (ok && lines >= 0) send("Content-Type: text/plain\r\nContent-Length: 4\r\n\r\ndone");
      ::close(fd);
    });
  }
  ~TricklingServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Header lines that come slowly are not silence (here the server's thinking and its headers
// together outlast the bound); a block of them that never ends is still ended by the bound,
// with a text that says so.
TEST(Http, HeadersTricklingInAreActivityButMustEnd) {
  {
    TricklingServer server(std::chrono::milliseconds(450), 5, std::chrono::milliseconds(80));
    http::Request r;
    r.url = server.url();
    r.body = "{}";
    r.idle_timeout = std::chrono::milliseconds(600);
    std::string body;
    auto out = http::perform(r, nullptr, [&](std::string_view p) {
      body += p;
      return true;
    });
    EXPECT_EQ(out.kind, http::Outcome::Kind::Complete) << out.error;
    EXPECT_EQ(out.head.status, 200);
    EXPECT_EQ(body, "done");
  }
  {
    TricklingServer server(std::chrono::milliseconds(0), -1, std::chrono::milliseconds(100));
    http::Request r;
    r.url = server.url();
    r.body = "{}";
    r.idle_timeout = std::chrono::milliseconds(600);
    auto started = std::chrono::steady_clock::now();
    auto out = http::perform(r, nullptr, nullptr);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(out.kind, http::Outcome::Kind::Failed);
    EXPECT_EQ(out.timeout, http::Outcome::Timeout::Headers);
    EXPECT_EQ(out.error, "the reply's headers did not end within 600 ms");
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

}  // namespace
