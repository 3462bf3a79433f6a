// Streaming figures of the assistant: how long a provider's event takes from the server's
// write to the channel message, and whether a long reply of tiny pieces keeps memory flat.
// Runs chat_send through the real command table against the loopback fake provider.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "lib/commands.h"
#include "lib/startup.h"
#include "llm/sse.h"
// The test suite's loopback provider; benchmarks do not link the test support library.
#include "support/fake_llm_server.cpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using testing_support::FakeLlmServer;
using testing_support::FakeReply;

class TimedChannel : public webview::Channel, public webview::Responder {
 public:
  explicit TimedChannel(std::size_t n) : posted(n) {}
  void send(std::string message) override {
    auto now = Clock::now();
    // Text pieces are "p<index>"; the index says which write the message answers.
    auto at = message.find("\"text\":\"p");
    if (at != std::string::npos) {
      std::size_t i = std::strtoul(message.c_str() + at + 9, nullptr, 10);
      if (i < posted.size()) posted[i] = now;
    }
    ++messages;
  }
  void resolve(std::string) override { finish(true); }
  void reject(std::string e) override {
    error = e;
    finish(false);
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(120), [&] { return done_; });
    return done_ && ok_;
  }
  std::vector<Clock::time_point> posted;
  std::atomic<std::size_t> messages{0};
  std::string error;

 private:
  void finish(bool ok) {
    std::lock_guard lock(mutex_);
    done_ = true;
    ok_ = ok;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
};

webview::StateRegistry& state() {
  static webview::StateRegistry* s = [] {
    norvi::init_process();
    auto* r = new webview::StateRegistry();
    norvi::register_shared_state(*r);
    return r;
  }();
  return *s;
}

// Runs one chat_send whose reply is `pieces` SSE text events "p0", "p1", ...; returns false on
// failure.
bool run_chat(FakeLlmServer& server, TimedChannel& channel) {
  Json args = {{"config", {{"apiFormat", "openaiCompatible"}, {"baseUrl", server.base_url()}, {"model", "m"},
                           {"enabledTools", {{"readFile", false}, {"readFileRange", false}, {"listFiles", false},
                                             {"gitTools", false}}}}},
               {"systemPrompt", ""},
               {"messages", {{{"role", "user"}, {"content", "go"}}}},
               {"root", "/tmp"},
               {"onEvent", "__CHANNEL__:1"}};
  auto responder = std::shared_ptr<TimedChannel>(&channel, [](TimedChannel*) {});
  webview::CallContext ctx;
  ctx.window_label = "main";
  ctx.state = &state();
  ctx.open_channel = [responder](std::string_view) { return responder; };
  norvi::invoke_handler("chat_send", jsonargs::Args("chat_send", args), ctx, responder);
  return channel.wait();
}

std::vector<std::string> text_events(std::size_t n) {
  std::vector<std::string> pieces;
  pieces.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i)
    pieces.push_back(testing_support::sse_event(R"({"choices":[{"index":0,"delta":{"content":"p)" + std::to_string(i) +
                                                R"("}}]})"));
  pieces.push_back(testing_support::openai_finish("stop"));
  return pieces;
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Pieces written 2 ms apart, each timed from just before the server's write to the channel
// message carrying it.
void BM_ServerWriteToChannelMessage(benchmark::State& st) {
  const std::size_t n = 300;
  std::vector<double> delays_us;
  for (auto _ : st) {
    std::vector<Clock::time_point> written(n + 1);
    FakeReply reply{200, "text/event-stream", text_events(n), 2, false, {}};
    reply.on_write = [&](std::size_t i) { written[i] = Clock::now(); };
    FakeLlmServer server({reply});
    TimedChannel channel(n);
    if (!run_chat(server, channel)) {
      st.SkipWithError(channel.error.c_str());
      return;
    }
    for (std::size_t i = 0; i < n; ++i)
      delays_us.push_back(std::chrono::duration<double, std::micro>(channel.posted[i] - written[i]).count());
  }
  std::sort(delays_us.begin(), delays_us.end());
  auto pct = [&](double p) { return delays_us[static_cast<std::size_t>(p * (delays_us.size() - 1))]; };
  st.counters["p50_us"] = pct(0.5);
  st.counters["p99_us"] = pct(0.99);
  st.counters["max_us"] = delays_us.back();
}
BENCHMARK(BM_ServerWriteToChannelMessage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 tiny pieces sent as fast as the server can write them; memory measured after each of
// several runs: a leak or an unbounded buffer shows as growth from run to run.
void BM_TenThousandSmallPieces(benchmark::State& st) {
  const std::size_t n = 10000;
  std::string body;
  for (const auto& p : text_events(n)) body += p;
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += 1400) pieces.push_back(body.substr(at, 1400));
  std::vector<long> rss;
  for (auto _ : st) {
    FakeLlmServer server({{200, "text/event-stream", pieces, 0, false, {}}});
    TimedChannel channel(0);
    if (!run_chat(server, channel) || channel.messages != n + 1) {
      st.SkipWithError("the run did not deliver every piece");
      return;
    }
    rss.push_back(rss_kib());
  }
  st.counters["pieces_per_s"] = benchmark::Counter(static_cast<double>(n) * st.iterations(), benchmark::Counter::kIsRate);
  // Flat memory: the lowest and highest resident size over the runs stay close, and the
  // last run ends no higher than the runs before it.
  st.counters["rss_min_kib"] = static_cast<double>(*std::min_element(rss.begin(), rss.end()));
  st.counters["rss_max_kib"] = static_cast<double>(*std::max_element(rss.begin(), rss.end()));
  st.counters["rss_last_kib"] = static_cast<double>(rss.back());
}
BENCHMARK(BM_TenThousandSmallPieces)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The SSE parser alone on 1 MiB of events fed in 4 KiB reads.
void BM_SseParse(benchmark::State& st) {
  std::string body;
  for (const auto& p : text_events(20000)) body += p;
  std::size_t events = 0;
  for (auto _ : st) {
    llm::SseParser parser;
    auto on = [&](const llm::SseEvent& e) { events += e.data.size() > 0; };
    for (std::size_t at = 0; at < body.size(); at += 4096) parser.feed(std::string_view(body).substr(at, 4096), on);
    parser.finish();
  }
  benchmark::DoNotOptimize(events);
  st.SetBytesProcessed(static_cast<int64_t>(body.size()) * st.iterations());
}
BENCHMARK(BM_SseParse);

}  // namespace

BENCHMARK_MAIN();
