// fake-llm: the test suite's loopback LLM provider as a program, for end-to-end runs.
//
//   fake-llm <script.json> [--record <file>] [--time-limit-ms <n>]
//
// The script is a JSON array of replies, used in order, one per request:
//   {"status": 200, "contentType": "text/event-stream", "pieces": ["...", ...], "pauseMs": 0, "cut": false,
//    "holdMs": 0}
// or shorthands {"openaiText": ["piece", ...]} / {"anthropicText": ["piece", ...]} for a
// streamed text reply in that dialect. The first line on stdout is the base URL
// (http://127.0.0.1:<port>). The program exits once every reply has been served (or at the
// time limit, 60 s by default); with --record each request is written to the file as one JSON
// line {"method", "path", "headers", "body"} as it is answered.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_llm_server.h"

namespace {

using testing_support::FakeReply;
using Json = nlohmann::json;

FakeReply reply_from(const Json& j) {
  FakeReply r;
  if (j.contains("openaiText")) {
    r.pieces = {testing_support::openai_text_stream(j["openaiText"].get<std::vector<std::string>>())};
  } else if (j.contains("anthropicText")) {
    r.pieces = {testing_support::anthropic_text_stream(j["anthropicText"].get<std::vector<std::string>>())};
  } else {
    r.pieces = j.value("pieces", std::vector<std::string>{});
  }
  r.status = j.value("status", 200);
  r.content_type = j.value("contentType", std::string("text/event-stream"));
  r.pause_ms = j.value("pauseMs", 0);
  r.cut = j.value("cut", false);
  r.hold_ms = j.value("holdMs", 0);
  return r;
}

int usage() {
  std::fprintf(stderr, "usage: fake-llm <script.json> [--record <file>] [--time-limit-ms <n>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string record_path;
  long time_limit_ms = 60000;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc) {
      record_path = argv[++i];
    } else if (arg == "--time-limit-ms" && i + 1 < argc) {
      time_limit_ms = std::stol(argv[++i]);
    } else {
      return usage();
    }
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  Json script = Json::parse(text.str(), nullptr, false);
  if (!in || script.is_discarded() || !script.is_array()) {
    std::fprintf(stderr, "fake-llm: %s is not a JSON array of replies\n", argv[1]);
    return 2;
  }
  std::vector<FakeReply> replies;
  for (const Json& j : script) replies.push_back(reply_from(j));

  testing_support::FakeLlmServer server(replies, std::chrono::milliseconds(time_limit_ms));
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);

  std::ofstream record;
  if (!record_path.empty()) record.open(record_path, std::ios::app);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  std::size_t written = 0;
  // Until every reply has been answered in full (a held reply only ends when its client goes).
  while (std::chrono::steady_clock::now() < deadline) {
    // Wake for each answered request, so a record follows its reply promptly.
    server.wait_for_requests(written + 1, std::chrono::milliseconds(100));
    const bool all = server.wait_for_requests(replies.size(), std::chrono::milliseconds(0));
    auto requests = server.requests();
    for (; written < requests.size(); ++written) {
      if (!record.is_open()) continue;
      const auto& r = requests[written];
      Json line = {{"method", r.method}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}};
      record << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    }
    if (all) break;
  }
  return 0;
}
