#include "http/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace http {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  const HeadFn* on_head;
  const BodyFn* on_body;
  CURL* curl;
  ReplyHead head;
  bool head_sent = false;
  bool stopped = false;
  // Idle bound: the byte counts last seen and when they last moved.
  std::chrono::milliseconds idle{0};
  curl_off_t down = 0, up = 0;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  bool idle_expired = false;
  // A block of header lines has begun and its closing blank line has not come: since when.
  bool in_headers = false;
  std::chrono::steady_clock::time_point headers_began{};
  bool headers_expired = false;
};

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != t.down || up != t.up) {
    t.down = down;
    t.up = up;
    t.last_activity = now;
    return 0;
  }
  if (t.in_headers && now - t.headers_began >= t.idle) {
    // Header lines keep a reply alive, but a block of them that never ends is no reply.
    t.headers_expired = true;
    return 1;
  }
  if (now - t.last_activity < t.idle) return 0;
  t.idle_expired = true;
  return 1;  // ends the transfer
}

// Header lines count as activity for the idle bound: a server that sends its headers slowly
// is not silent. The block of them must still end within the bound (see `on_progress`).
size_t on_header(char* line, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view text(line, size * count);
  const auto now = std::chrono::steady_clock::now();
  t.last_activity = now;
  if (text == "\r\n" || text == "\n") {
    t.in_headers = false;
  } else if (!t.in_headers) {
    t.in_headers = true;
    t.headers_began = now;
  }
  return size * count;
}

// Known only once the transfer is over.
void read_location(CURL* curl, ReplyHead& head) {
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) head.location = location;
}

void read_head(CURL* curl, ReplyHead& head) {
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t retry_after = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
    head.retry_after = static_cast<long long>(retry_after);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  head.content_type = type ? type : "";
  std::transform(head.content_type.begin(), head.content_type.end(), head.content_type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

bool send_head(Transfer& t) {
  if (t.head_sent) return true;
  t.head_sent = true;
  read_head(t.curl, t.head);
  if (*t.on_head && !(*t.on_head)(t.head)) {
    t.stopped = true;
    return false;
  }
  return true;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!send_head(t)) return 0;
    if (*t.on_body && !(*t.on_body)(std::string_view(data, n))) {
      t.stopped = true;
      return 0;
    }
  } catch (...) {
    // No exception may unwind through libcurl's C frames.
    t.stopped = true;
    return 0;
  }
  return n;
}

std::string trim(std::string_view s) {
  auto start = s.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return "";
  auto end = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(start, end - start + 1));
}

bool word_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (static_cast<unsigned char>(c) & 0x80);
}

// Byte-wise ASCII case-insensitive search.
std::size_t find_nocase(std::string_view text, std::string_view what, std::size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return std::string_view::npos;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < what.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                  std::tolower(static_cast<unsigned char>(what[k])))
      ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

void append_entity(std::string_view name, std::string& out) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [n, v] : named)
    if (name == n) return out.append(v), void();
  if (name.size() > 1 && name[0] == '#') {
    unsigned long code = 0;
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string digits(name.substr(hex ? 2 : 1));
    try {
      code = std::stoul(digits, nullptr, hex ? 16 : 10);
    } catch (...) {
      code = 0;
    }
    if (code >= 0x20 && code < 0x7F) return out.push_back(static_cast<char>(code)), void();
  }
  out.append("&").append(name).append(";");
}

// The visible text of `html`: tags dropped (each counts as a space), comments, scripts and
// styles dropped, the common entities decoded, white space collapsed.
std::string visible_text(std::string_view html) {
  std::string out;
  std::size_t i = 0;
  auto space = [&] {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  };
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      std::string_view rest = html.substr(i);
      std::size_t end;
      if (rest.starts_with("<!--")) {
        end = html.find("-->", i + 4);
        end = end == std::string_view::npos ? html.size() : end + 3;
      } else if (find_nocase(rest.substr(0, 7), "<script") == 0 || find_nocase(rest.substr(0, 6), "<style") == 0) {
        std::string closing = find_nocase(rest.substr(0, 7), "<script") == 0 ? "</script" : "</style";
        end = find_nocase(html, closing, i + 1);
        end = end == std::string_view::npos ? html.size() : html.find('>', end);
        end = end == std::string_view::npos ? html.size() : end + 1;
      } else {
        end = html.find('>', i);
        end = end == std::string_view::npos ? html.size() : end + 1;
      }
      space();
      i = end;
      continue;
    }
    if (c == '&') {
      // Entity names are short: looking further would make a page of bare "&" quadratic.
      std::size_t semi = html.substr(i, 12).find(';');
      if (semi != std::string_view::npos) {
        append_entity(html.substr(i + 1, semi - 1), out);
        i += semi + 1;
        continue;
      }
    }
    if (std::isspace(static_cast<unsigned char>(c))) space();
    else out.push_back(c);
    ++i;
  }
  return trim(out);
}

std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

}  // namespace

namespace {

// How many bytes at text[i] only break the text up where it is shown: white space, a line
// break written as a JSON escape, or a tag (at most kTag bytes), as a page or a wrapping echo
// puts them inside a long word. 0 for anything else.
std::size_t break_at(std::string_view text, std::size_t i) {
  constexpr std::size_t kTag = 64;
  const char c = text[i];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') return 1;
  if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r' || text[i + 1] == 't')) return 2;
  if (c == '<' && i + 1 < text.size() && (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '/')) {
    std::size_t close = text.substr(i, kTag).find('>');
    if (close != std::string_view::npos) return close + 1;
  }
  return 0;
}

// The text without its breaks, and where each byte left stands in the text.
struct Squeezed {
  std::string text;
  std::vector<std::size_t> at;
};

Squeezed squeeze(std::string_view text) {
  Squeezed s;
  s.text.reserve(text.size());
  s.at.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = break_at(text, i)) {
      i += n;
      continue;
    }
    s.text.push_back(text[i]);
    s.at.push_back(i);
    ++i;
  }
  return s;
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  constexpr std::size_t kAlwaysRedacted = 8;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    if (secret.size() >= kAlwaysRedacted) {
      // A long secret is also found where breaks were put inside it (a page's <wbr>, a line
      // wrapped inside it, an event's data on two lines): one pass over the text without them.
      const std::string whole = squeeze(secret).text;
      if (whole.size() >= kAlwaysRedacted) {
        Squeezed s = squeeze(text);
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (std::size_t pos = s.text.find(whole); pos != std::string::npos; pos = s.text.find(whole, pos + whole.size()))
          found.emplace_back(s.at[pos], s.at[pos + whole.size() - 1] + 1);
        for (auto it = found.rbegin(); it != found.rend(); ++it) text.replace(it->first, it->second - it->first, "***");
      }
    }
    const bool whole_word_only = secret.size() < kAlwaysRedacted;
    for (std::size_t pos = text.find(secret); pos != std::string::npos;) {
      const std::size_t end = pos + secret.size();
      if (whole_word_only && ((pos > 0 && word_byte(text[pos - 1])) || (end < text.size() && word_byte(text[end])))) {
        pos = text.find(secret, pos + 1);
        continue;
      }
      text.replace(pos, secret.size(), "***");
      pos = text.find(secret, pos + 3);
    }
  }
  return text;
}

bool looks_like_html(std::string_view body) {
  std::size_t first = body.find_first_not_of(" \t\r\n");
  if (body.substr(0, 3) == "\xEF\xBB\xBF") first = body.find_first_not_of(" \t\r\n", 3);
  return first != std::string_view::npos && body[first] == '<';
}

std::string html_excerpt(std::string_view html, const std::vector<std::string>& secrets, std::size_t limit) {
  std::string title;
  if (std::size_t open = find_nocase(html, "<title"); open != std::string_view::npos) {
    std::size_t start = html.find('>', open);
    std::size_t close = start == std::string_view::npos ? start : find_nocase(html, "</title", start);
    if (close != std::string_view::npos) title = visible_text(html.substr(start + 1, close - start - 1));
  }
  std::string_view body = html;
  if (std::size_t head_end = find_nocase(html, "</head"); head_end != std::string_view::npos)
    body = html.substr(head_end);
  else if (!title.empty())
    body = html.substr(find_nocase(html, "</title"));
  std::string text = visible_text(body);
  std::string excerpt;
  if (title.empty() || text.starts_with(title)) excerpt = text;
  else if (text.empty()) excerpt = title;
  else excerpt = title + " — " + text;
  return cut_text(redact(std::move(excerpt), secrets), limit);
}

std::string duration_text(std::chrono::milliseconds d) {
  const long long ms = d.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  const long long s = ms / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

base::Status check_header_value(std::string_view name, std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return base::Err("the value of the HTTP header " + std::string(name) +
                       " contains a control character and cannot be sent");
  }
  return {};
}

namespace {

// The text with JSON's string escapes read (a lone surrogate as U+FFFD); anything else as it is.
std::string json_escapes_read(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char e = s[i + 1];
    const char* simple = nullptr;
    switch (e) {
      case '/': simple = "/"; break;
      case '\\': simple = "\\"; break;
      case '"': simple = "\""; break;
      case 'n': simple = "\n"; break;
      case 't': simple = "\t"; break;
      case 'r': simple = "\r"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      default: break;
    }
    if (simple) {
      out += simple;
      ++i;
      continue;
    }
    long cp = e == 'u' ? base::hex4(s, i + 2) : -1;
    if (cp < 0) {
      out += s[i];
      continue;
    }
    i += 5;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
      long low = base::hex4(s, i + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        base::append_utf8(out, static_cast<unsigned>(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)));
        i += 6;
        continue;
      }
    }
    base::append_utf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFDu : static_cast<unsigned>(cp));
  }
  return out;
}

// The provider's own message from an error body, in the shapes the two dialects (and the
// servers imitating them) use.
std::string provider_message(std::string_view body, const std::vector<std::string>& secrets) {
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    auto it = json.find("error");
    if (it != json.end()) {
      if (it->is_string()) return it->get<std::string>();
      if (it->is_object()) {
        auto m = it->find("message");
        if (m != it->end() && m->is_string()) return m->get<std::string>();
      }
    }
    auto m = json.find("message");
    if (m != json.end() && m->is_string()) return m->get<std::string>();
  }
  constexpr std::size_t kMaxShown = 500;
  if (!json.is_discarded()) {
    // Shown as JSON, but written anew: the body's own escapes (an escaped slash, a letter as a
    // numbered escape) could hide the key from redaction. The order of the members is kept.
    auto ordered = nlohmann::ordered_json::parse(body.begin(), body.end(), nullptr, false);
    return cut_text(redact(ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), secrets),
                    kMaxShown);
  }
  if (looks_like_html(body)) return html_excerpt(body, secrets);
  // JSON cut short (a body past the kept size) no longer parses; its escapes are read as JSON
  // reads them all the same, so that none hides the key.
  std::string text = trim(body);
  if (!text.empty() && (text[0] == '{' || text[0] == '[')) text = json_escapes_read(text);
  return cut_text(redact(std::move(text), secrets), kMaxShown);
}

}  // namespace

std::string status_error_text(long status, std::string_view body, const std::vector<std::string>& secrets) {
  std::string message = provider_message(body, secrets);
  std::string text = "HTTP status " + std::to_string(status);
  if (!message.empty()) text += ": " + base::lossy_utf8(message);
  return redact(std::move(text), secrets);
}

Outcome perform(const Request& request, const HeadFn& on_head, const BodyFn& on_body) {
  Outcome outcome;
  for (const Header& h : request.headers) {
    auto ok = check_header_value(h.name, h.value);
    if (!ok) {
      outcome.error = ok.error();
      return outcome;
    }
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    outcome.error = "could not start an HTTP request";
    return outcome;
  }
  CURL* c = curl.get();
  curl_slist* list = nullptr;
  for (const Header& h : request.headers) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
  // curl would otherwise wait up to a second for "100 Continue" before sending larger bodies.
  list = curl_slist_append(list, "Expect:");
  list = curl_slist_append(list, "Accept-Encoding: identity");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  Transfer t{&on_head, &on_body, c, {}};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // A body compressed without being asked for (some gateways do) is decoded all the same; the
  // request itself still asks for none, so streams are not held back for compression.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.idle_timeout.count() > 0) {
    t.idle = request.idle_timeout;
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(c);
  read_location(c, t.head);
  if (t.stopped) {
    outcome.kind = Outcome::Kind::Stopped;
    outcome.head = t.head;
    return outcome;
  }
  if (t.headers_expired) {
    outcome.timeout = Outcome::Timeout::Headers;
    outcome.error = "the reply's headers did not end within " + duration_text(request.idle_timeout);
    outcome.head = t.head;
    return outcome;
  }
  if (t.idle_expired) {
    outcome.timeout = Outcome::Timeout::Idle;
    outcome.error = "nothing arrived for " + duration_text(request.idle_timeout);
    outcome.head = t.head;
    return outcome;
  }
  if (code == CURLE_OPERATION_TIMEDOUT && request.connect_timeout.count() > 0) {
    // The only time bound set on curl itself is the connect bound.
    outcome.timeout = Outcome::Timeout::Connect;
    outcome.error = "no connection within " + duration_text(request.connect_timeout);
    outcome.head = t.head;
    return outcome;
  }
  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    outcome.error = redact(base::lossy_utf8(detail), request.secrets);
    outcome.head = t.head;
    return outcome;
  }
  if (!t.head_sent && !send_head(t)) {
    outcome.kind = Outcome::Kind::Stopped;
    outcome.head = t.head;
    return outcome;
  }
  outcome.kind = Outcome::Kind::Complete;
  outcome.head = t.head;
  return outcome;
}

}  // namespace http
