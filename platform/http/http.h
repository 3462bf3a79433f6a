// HTTP requests over libcurl for the provider clients and the updater: server certificates
// checked against the system CA store, proxy variables from the environment honoured, and
// reply bodies handed over piece by piece as they arrive.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "POST";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Texts that must never show in an error text produced for this request (the API key):
  // every occurrence is replaced with "***".
  std::vector<std::string> secrets;
  // Bounds for a server that stops answering: no connection within `connect_timeout`, or no
  // byte in either direction for `idle_timeout`, ends the request; header lines count as bytes,
  // but a block of them must end within `idle_timeout` of its first. Zero means no bound.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds idle_timeout{0};
};

// What is known of a reply once its headers are in.
struct ReplyHead {
  long status = 0;
  std::string content_type;  // as sent, lower-cased; empty when the server sent none
  // Retry-After (seconds or a date), in seconds from now; -1 when none was sent.
  long long retry_after = -1;
  std::string location;  // where a redirect points (resolved), empty otherwise
};

// Called once, before the first body piece (or after the transfer for an empty body).
// Returning false ends the transfer.
using HeadFn = std::function<bool(const ReplyHead&)>;
// Called for every piece of the body as it arrives. Returning false ends the transfer.
using BodyFn = std::function<bool(std::string_view)>;

struct Outcome {
  enum class Kind { Complete, Stopped, Failed };
  // Which bound of the request ended it (Failed only).
  // Headers: header lines kept coming, but their block did not end within the idle bound.
  enum class Timeout { None, Connect, Idle, Headers };
  Kind kind = Kind::Failed;
  Timeout timeout = Timeout::None;
  ReplyHead head;
  std::string error;  // Failed: the transport's message (or the bound that ran out), secrets removed
};

// Runs one request to its end. Complete: the whole body was handed over. Stopped: a callback
// returned false. Failed: the connection could not be made or broke (`error` says why).
// Never throws.
Outcome perform(const Request& request, const HeadFn& on_head, const BodyFn& on_body);

// Ok when `value` can be sent as a header value: no control character other than tab.
// The refusal text never contains the value.
base::Status check_header_value(std::string_view name, std::string_view value);

// "HTTP status {status}: {message}" for a non-2xx reply, the message being the provider's own
// (error.message / message / error of a JSON body, else the start of the body), with
// `secrets` removed.
std::string status_error_text(long status, std::string_view body, const std::vector<std::string>& secrets);

// `text` with every occurrence of each non-empty secret replaced by "***". A secret shorter than
// 8 characters is so likely to be an ordinary word that it is replaced only where it stands as
// a word of its own (key "local" leaves "localhost" alone).
std::string redact(std::string text, const std::vector<std::string>& secrets);

// A short plain-text excerpt of an HTML page for an error text: its title and the start of its
// visible text, tags, scripts and styles removed, white space collapsed, `secrets` redacted
// (before the cut, so no part of one survives it), at most `limit` bytes.
std::string html_excerpt(std::string_view html, const std::vector<std::string>& secrets = {},
                         std::size_t limit = 200);

// True when a body is an HTML page rather than an API reply.
bool looks_like_html(std::string_view body);

// "30 seconds", "1 second", "250 ms": a bound as the error texts name it.
std::string duration_text(std::chrono::milliseconds d);

}  // namespace http
