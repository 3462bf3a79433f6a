#include "llm/client.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "http/http.h"
#include "llm/wire.h"

namespace llm {

namespace {

constexpr std::size_t kMaxErrorBody = 64 * 1024;
std::mutex limits_mutex;
Limits configured_limits;

bool contains_nocase(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != text.end();
}

// What the provider asked to wait, kept in a range that converts without overflow (the policy
// cuts it much shorter).
std::chrono::seconds retry_after_of(const http::ReplyHead& head) {
  return std::chrono::seconds(std::min<long long>(head.retry_after, 24 * 3600));
}

bool retryable_status(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504 ||
         status == 529;
}

}  // namespace

Limits default_limits() {
  std::lock_guard lock(limits_mutex);
  return configured_limits;
}

void override_default_limits_for_tests(const Limits& limits) {
  std::lock_guard lock(limits_mutex);
  configured_limits = limits;
}

struct Client::Attempt {
  base::Result<TurnReply> result = base::Err("");
  bool retryable = false;
  bool passed_on = false;
  std::chrono::seconds retry_after{0};  // what the provider asked to wait before the next attempt
};

base::Result<Client> Client::create(ApiFormat format, std::string key, std::string base_url) {
  const auto first = key.find_first_not_of(" \t");
  key = first == std::string::npos ? std::string() : key.substr(first, key.find_last_not_of(" \t") - first + 1);
  // Stricter than a header value needs (which may hold a tab): a key with any control
  // character is a pasting accident, and sending it would only fail later and less clearly.
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7F)
      return base::Err("the API key contains a control character and cannot be sent in an HTTP header");
  }
  Client client;
  client.limits_ = default_limits();
  client.format_ = format;
  client.key_ = std::move(key);
  client.endpoint_ = std::move(base_url);
  if (client.endpoint_.empty() || client.endpoint_.back() != '/') client.endpoint_ += '/';
  client.endpoint_ += format == ApiFormat::AnthropicCompatible ? "v1/messages" : "chat/completions";
  return client;
}

std::string Client::request_body(const TurnRequest& request) const {
  return wire::request_body(format_, request).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Client::Attempt Client::attempt(const TurnRequest& request, const std::string& body, const TurnSink& sink) const {
  http::Request req;
  req.url = endpoint_;
  req.body = body;
  req.secrets = {key_};
  req.connect_timeout = limits_.connect;
  req.idle_timeout = limits_.idle;
  req.headers.push_back({"Content-Type", "application/json"});
  if (format_ == ApiFormat::AnthropicCompatible) {
    if (!key_.empty()) req.headers.push_back({"x-api-key", key_});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
  } else if (!key_.empty()) {
    req.headers.push_back({"Authorization", "Bearer " + key_});
  }
  req.headers.push_back({"Accept", request.stream ? "text/event-stream" : "application/json"});

  Attempt out;
  TurnReply reply;
  // Everything handed to the caller marks the attempt as passed on: a retry would repeat it.
  TurnSink counted;
  counted.on_text = [&](std::string_view text) {
    out.passed_on = true;
    if (sink.on_text) sink.on_text(text);
  };
  counted.on_tool_call = [&](const ToolCall& call) {
    out.passed_on = true;
    if (sink.on_tool_call) sink.on_tool_call(call);
  };

  // Html: a web page where an API reply was expected (a Base URL that names a web site).
  enum class Mode { Undecided, Error, Stream, Whole, Html } mode = Mode::Undecided;
  long status = 0;
  std::size_t received = 0, events = 0;
  bool enough = false;  // an error or web page body kept as far as it is shown
  std::string content_type, kept;  // error, web-page or whole-reply body
  auto decoder = wire::make_decoder(format_, request);
  SseParser sse;
  base::Status failure;
  bool overloaded = false;  // the provider reported, inside the stream, that it is overloaded
  auto on_event = [&](const SseEvent& ev) {
    if (!failure) return;
    // The reply is whole once its closing record came: what a server writes after it (its own
    // end marker, junk, an error) cannot take it back.
    if (decoder->complete()) return;
    // An event without data carries nothing (a keep-alive written as "data:").
    if (ev.data.empty()) return;
    ++events;
    const bool error_event = ev.event == "error";
    // Read as the decoders read it: an error written with a lone surrogate is still an error.
    auto json = wire::parse_lossy<nlohmann::ordered_json>(ev.data);
    const bool error_inside = json.is_object() && (json.contains("error") || json.value("type", "") == "error");
    if ((error_event || error_inside) && contains_nocase(ev.data, "overloaded")) overloaded = true;
    if (error_event && !error_inside) {
      // An error event whose data is plain text (or JSON without an error member) is shown as
      // sent; JSON is written anew, since its own escapes could hide the key from redaction.
      std::string text;
      if (json.is_object() && json.contains("message") && json["message"].is_string())
        text = wire::resolve_text(json["message"].get<std::string>());
      else if (!json.is_discarded())
        text = wire::resolve_text(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      else
        text = base::lossy_utf8(ev.data);
      failure = base::Err("provider error: " + text);
      return;
    }
    failure = decoder->event(ev, reply, counted);
  };

  auto head = [&](const http::ReplyHead& h) {
    status = h.status;
    content_type = h.content_type;
    if (status < 200 || status > 299) mode = Mode::Error;
    return true;
  };
  auto piece = [&](std::string_view data) {
    received += data.size();
    if (mode != Mode::Error && mode != Mode::Html && received > limits_.max_reply_bytes) {
      const std::size_t mb = limits_.max_reply_bytes / (1024 * 1024);
      failure = base::Err("could not read the provider's reply: it is larger than " +
                          (mb * 1024 * 1024 == limits_.max_reply_bytes ? std::to_string(mb) + " MB"
                                                                       : std::to_string(limits_.max_reply_bytes) + " bytes"));
      return false;
    }
    if (mode == Mode::Undecided) {
      if (content_type.find("event-stream") != std::string::npos) {
        mode = Mode::Stream;
      } else if (content_type.find("json") != std::string::npos) {
        mode = Mode::Whole;
      } else if (content_type.find("html") != std::string::npos) {
        mode = Mode::Html;
      } else {
        auto first = data.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) {
          kept.append(data);  // white space only so far: decide on the next piece
          return true;
        }
        mode = data[first] == '{' ? Mode::Whole : data[first] == '<' ? Mode::Html : Mode::Stream;
        data = std::string_view(kept.append(data));
      }
    }
    switch (mode) {
      case Mode::Error:
      case Mode::Html:
        if (data.data() == kept.data()) data = {};
        if (kept.size() < kMaxErrorBody) kept.append(data.substr(0, kMaxErrorBody - kept.size()));
        enough = kept.size() >= kMaxErrorBody;
        return !enough;
      case Mode::Whole:
        if (data.data() != kept.data()) kept.append(data);
        return true;
      case Mode::Stream: {
        std::string held;
        if (data.data() == kept.data()) {
          held.swap(kept);
          data = held;
        }
        sse.feed(data, on_event);
        return static_cast<bool>(failure);
      }
      case Mode::Undecided: break;
    }
    return true;
  };

  http::Outcome outcome = http::perform(req, head, piece);
  if (enough || outcome.kind == http::Outcome::Kind::Failed) {
    // The kept body ends where it was cut, or where the transfer broke off: if that fell inside
    // the key, its first part is there, which no redaction can recognise.
    for (std::size_t k = std::min(key_.size() - (key_.empty() ? 0 : 1), kept.size()); k > 0; --k) {
      if (std::string_view(kept).ends_with(std::string_view(key_).substr(0, k))) {
        kept.resize(kept.size() - k);
        break;
      }
    }
  }
  auto fail = [&](std::string text, bool retryable) {
    out.result = base::Err(http::redact(std::move(text), req.secrets));
    out.retryable = retryable && !out.passed_on;
    return std::move(out);
  };
  if (!failure) return fail(failure.error(), overloaded);
  if (outcome.kind == http::Outcome::Kind::Stopped && !enough)
    return fail("the provider's reply could not be handed over", false);
  if (outcome.timeout == http::Outcome::Timeout::Idle)
    return fail("the provider sent nothing for " + http::duration_text(limits_.idle) + ": the request was stopped",
                false);
  if (outcome.timeout == http::Outcome::Timeout::Headers)
    return fail("the provider's reply headers did not end within " + http::duration_text(limits_.idle) +
                    ": the request was stopped",
                false);
  if (outcome.timeout == http::Outcome::Timeout::Connect)
    return fail("could not connect to the provider within " + http::duration_text(limits_.connect), false);
  if (outcome.kind == http::Outcome::Kind::Failed) {
    if (mode == Mode::Error) {
      if ((status == 429 || status == 503) && outcome.head.retry_after > 0)
        out.retry_after = retry_after_of(outcome.head);
      return fail(http::status_error_text(status, kept, req.secrets), retryable_status(status));
    }
    return fail("request to the provider failed: " + outcome.error, true);
  }
  const long final_status = outcome.head.status;
  if (final_status >= 300 && final_status <= 399) {
    // Not followed: the key would go along to wherever the redirect points.
    std::string where = outcome.head.location.empty() ? "another address" : base::lossy_utf8(outcome.head.location);
    return fail("the provider's address redirects to " + where + " (HTTP status " + std::to_string(final_status) +
                    "); check the Base URL in Settings",
                false);
  }
  if ((final_status == 429 || final_status == 503) && outcome.head.retry_after > 0)
    out.retry_after = retry_after_of(outcome.head);
  if (mode == Mode::Error || (final_status != 0 && (final_status < 200 || final_status > 299)))
    return fail(http::status_error_text(final_status, kept, req.secrets), retryable_status(final_status));
  if (mode == Mode::Html) {
    std::string excerpt = http::html_excerpt(base::lossy_utf8(kept), req.secrets);
    return fail("expected an API reply from " + endpoint_ + " but got a web page (HTTP status " +
                    std::to_string(outcome.head.status) + (excerpt.empty() ? "" : ": " + excerpt) +
                    "); check the Base URL in Settings",
                false);
  }
  // Some servers answer an overloaded moment with an empty 200: worth another attempt.
  auto empty_reply = [&] {
    return fail("the provider sent an empty reply (HTTP status " + std::to_string(outcome.head.status) + ")", true);
  };
  if (mode == Mode::Undecided) return empty_reply();
  if (mode == Mode::Stream) {
    sse.finish();
    if (events == 0 && !sse.saw_field()) return empty_reply();
    if (!decoder->complete()) return fail("the provider's stream ended before the reply was complete", true);
    decoder->finish(reply, counted);
  } else {
    if (kept.find_first_not_of(" \t\r\n") == std::string::npos) return empty_reply();
    auto json = nlohmann::json::parse(base::is_valid_utf8(kept) ? kept : base::lossy_utf8(kept), nullptr, false);
    if (json.is_discarded()) return fail("could not read the provider's reply: it is not JSON", false);
    auto decoded = wire::decode_whole(format_, json, reply, counted);
    if (!decoded) return fail(decoded.error(), false);
  }
  out.result = std::move(reply);
  return out;
}

base::Result<TurnReply> Client::turn(const TurnRequest& request, const TurnSink& sink) const {
  const std::string body = request_body(request);
  auto delay = retry_.first_delay;
  for (int attempt_no = 1;; ++attempt_no) {
    Attempt a = attempt(request, body, sink);
    if (a.result || !a.retryable || attempt_no >= retry_.attempts) return std::move(a.result);
    std::this_thread::sleep_for(std::max<std::chrono::milliseconds>(
        delay, std::min<std::chrono::milliseconds>(a.retry_after, retry_.longest_wait)));
    delay *= 2;
  }
}

}  // namespace llm
