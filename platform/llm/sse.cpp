/*
 * Cuts incoming bytes into lines and gathers their fields until a blank line releases them as one
 * event. Each feed resumes from state left by the one before: an unfinished line, a trailing CR,
 * or an undecided byte-order mark. Callbacks run synchronously inside feed, and finish discards
 * whatever is still incomplete.
 */
#include "llm/sse.h"

#include <cstring>

namespace llm {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}

void SseParser::feed(std::string_view chunk, const EventFn& on_event) {
  if (!started_) {
    // The byte-order mark may itself arrive split: hold up to three bytes until it is decided.
    std::string head = bom_ + std::string(chunk);
    bom_.clear();
    if (head.size() < kBom.size() && kBom.starts_with(head)) {
      bom_ = std::move(head);
      return;
    }
    started_ = true;
    std::string_view rest = head;
    if (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
    feed(rest, on_event);
    return;
  }
  std::size_t pos = 0;
  // An empty chunk must leave the flag set, or an LF arriving later would count as an extra blank
  // line.
  if (after_cr_ && !chunk.empty()) {
    after_cr_ = false;
    if (chunk[0] == '\n') pos = 1;
  }
  while (pos < chunk.size()) {
    const char* start = chunk.data() + pos;
    std::size_t left = chunk.size() - pos;
    const void* lf = std::memchr(start, '\n', left);
    // Searching only up to the LF means a CR found here is always the earlier line end.
    const void* cr = std::memchr(start, '\r', lf ? static_cast<const char*>(lf) - start : left);
    const char* end = static_cast<const char*>(cr ? cr : lf);
    if (!end) {
      partial_.append(start, left);
      return;
    }
    std::string_view piece(start, end - start);
    if (partial_.empty()) {
      line(piece, on_event);
    } else {
      partial_.append(piece);
      std::string whole;
      whole.swap(partial_);
      line(whole, on_event);
    }
    pos = end - chunk.data() + 1;
    if (*end == '\r') {
      if (pos < chunk.size()) {
        if (chunk[pos] == '\n') ++pos;
      } else {
        after_cr_ = true;
      }
    }
  }
}

void SseParser::finish() {
  // Must run before partial_ is cleared; an unfinished comment line does not count.
  if (!partial_.empty() && partial_[0] != ':') saw_field_ = true;
  started_ = true;
  bom_.clear();
  partial_.clear();
  event_.clear();
  data_.clear();
  has_data_ = false;
}

void SseParser::line(std::string_view text, const EventFn& on_event) {
  if (text.empty()) {
    dispatch(on_event);
    return;
  }
  if (text[0] == ':') return;
  saw_field_ = true;
  std::string_view field = text, value;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // Tests the flag, not data_, so two empty "data:" lines still give "\n".
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_.assign(value);
  }
}

void SseParser::dispatch(const EventFn& on_event) {
  if (has_data_) {
    // id_ is copied, not moved, so later events without an id carry the last one.
    SseEvent ev{std::move(event_), std::move(data_), id_};
    on_event(ev);
  }
  // Also reached without data, so an event name alone does not leak into the next event.
  event_.clear();
  data_.clear();
  has_data_ = false;
}

}  // namespace llm
