// The two wire dialects: request bodies and reply decoding. Internal to the client.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "llm/client.h"
#include "llm/sse.h"

namespace llm::wire {

nlohmann::ordered_json request_body(ApiFormat format, const TurnRequest& request);

// Decodes one streamed turn event by event, handing text and complete tool calls to the sink
// as soon as they are known.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // An error is the provider's mid-stream error or data that cannot be read.
  virtual base::Status event(const SseEvent& ev, TurnReply& reply, const TurnSink& sink) = 0;
  // The stream's closing record has arrived.
  virtual bool complete() const = 0;
  // The stream ended: tool calls still being assembled are handed over.
  virtual void finish(TurnReply& reply, const TurnSink& sink) = 0;
};

// `request` is the turn being answered: its tools help tell the calls of the reply apart.
std::unique_ptr<StreamDecoder> make_decoder(ApiFormat format, const TurnRequest& request);

// A reply sent as one JSON document (the server ignored streaming, or none was asked for):
// its text is handed over as one piece, then its tool calls.
base::Status decode_whole(ApiFormat format, const nlohmann::json& body, TurnReply& reply, const TurnSink& sink);

// A provider's JSON read even where it broke its text (a lone surrogate escape, a stray byte):
// the broken units are marked rather than failing the whole document; every text taken from the
// value goes through `resolve_text`.
std::string mark_broken_units(std::string_view text);
std::string resolve_text(std::string_view text, std::string* carry = nullptr);
template <class J>
J parse_lossy(const std::string& text) {
  J v = J::parse(text, nullptr, false);
  return v.is_discarded() ? J::parse(mark_broken_units(text), nullptr, false) : v;
}

}  // namespace llm::wire
