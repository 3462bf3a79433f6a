// HTTP requests over libcurl for the provider clients and the updater: server certificates
// checked against the system CA store, proxy variables from the environment honoured, and
// reply bodies handed over piece by piece as they arrive.
#pragma once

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
};

// What is known of a reply once its headers are in.
struct ReplyHead {
  long status = 0;
  std::string content_type;  // as sent, lower-cased; empty when the server sent none
};

// Called once, before the first body piece (or after the transfer for an empty body).
// Returning false ends the transfer.
using HeadFn = std::function<bool(const ReplyHead&)>;
// Called for every piece of the body as it arrives. Returning false ends the transfer.
using BodyFn = std::function<bool(std::string_view)>;

struct Outcome {
  enum class Kind { Complete, Stopped, Failed };
  Kind kind = Kind::Failed;
  ReplyHead head;
  std::string error;  // Failed: the transport's message, secrets removed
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

// `text` with every occurrence of each non-empty secret replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace http
