// Server-sent events: turns a byte stream, cut anywhere by the network, into whole events.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace llm {

struct SseEvent {
  std::string event;  // the "event:" field; empty when the event named none
  std::string data;   // the "data:" lines joined with "\n"
  std::string id;
};

// Line ends may be LF, CRLF or CR, also split across reads; a leading byte-order mark is
// skipped; comment lines (":") and unknown fields are ignored. An event is handed over only
// once its closing blank line has arrived, so the data is never decoded half-way.
class SseParser {
 public:
  using EventFn = std::function<void(const SseEvent&)>;

  void feed(std::string_view chunk, const EventFn& on_event);
  // End of the stream: an event whose closing blank line never came is dropped, as the event
  // stream rules say; a stream cut in the middle of an event must not pass for a whole one.
  void finish();
  // True once a line other than a comment or a blank line has been seen (or begun, when the
  // stream ended inside it): the stream carried something, even if no event was completed.
  bool saw_field() const { return saw_field_; }

 private:
  void line(std::string_view text, const EventFn& on_event);
  void dispatch(const EventFn& on_event);

  std::string partial_;         // bytes of a line whose end has not arrived
  bool after_cr_ = false;       // the last byte seen was a CR: a following LF belongs to it
  bool started_ = false;        // past the optional byte-order mark
  std::string bom_;             // first bytes while the mark is undecided
  std::string event_, data_, id_;
  bool has_data_ = false;
  bool saw_field_ = false;
};

}  // namespace llm
