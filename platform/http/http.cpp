#include "http/http.h"

#include <algorithm>
#include <cctype>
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
};

void read_head(CURL* curl, ReplyHead& head) {
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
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

// The provider's own message from an error body, in the shapes the two dialects (and the
// servers imitating them) use.
std::string provider_message(std::string_view body) {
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
  std::string text = trim(body);
  if (text.size() > kMaxShown) {
    std::size_t cut = kMaxShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "…";
  }
  return text;
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
      text.replace(pos, secret.size(), "***");
  }
  return text;
}

base::Status check_header_value(std::string_view name, std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return base::Err("the value of the HTTP header " + std::string(name) +
                       " contains a control character and cannot be sent");
  }
  return {};
}

std::string status_error_text(long status, std::string_view body, const std::vector<std::string>& secrets) {
  std::string message = provider_message(body);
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
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(c);
  if (t.stopped) {
    outcome.kind = Outcome::Kind::Stopped;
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
