// The updater: asks the update server for its manifest, offers a newer version, downloads it,
// verifies its minisign signature against the configured public key and only then replaces the
// executable (atomically, so an interrupted install leaves the old one in place). All network
// and disk work runs on the plugin's own thread, one call after another.
//
// Transfers use libcurl directly rather than the shared HTTP client: update files are usually
// served through redirects and the progress events need the announced length, neither of which
// that client exposes.
#include <curl/curl.h>
#include <sys/stat.h>

#include <mutex>

#include "webview/plugins/atomic_file.h"
#include "webview/plugins/plugins.h"
#include "webview/plugins/process_info.h"
#include "webview/plugins/support.h"
#include "webview/plugins/update_check.h"

namespace webview::plugins {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr size_t kManifestLimit = 1 << 20;
constexpr size_t kUpdateLimit = size_t(1) << 30;

struct Download {
  long status = 0;
  std::string body;
};

// Called with (received, total) as the body arrives; total is 0 when the server gave no length.
using ProgressFn = std::function<void(uint64_t, uint64_t)>;

struct Transfer {
  CURL* curl;
  std::string* body;
  size_t limit;
  const ProgressFn* progress;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->body->size() + n > t->limit) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body->append(data, n);
  if (*t->progress && status >= 200 && status < 300) {
    curl_off_t total = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*t->progress)(t->body->size(), total > 0 ? static_cast<uint64_t>(total) : 0);
  }
  return n;
}

base::Result<Download> fetch(const std::string& url, size_t limit, const std::string& user_agent,
                             const ProgressFn& progress = {}) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return base::Err("could not start an HTTP request");
  Download d;
  Transfer t{curl.get(), &d.body, limit, &progress};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled server ends the transfer instead of hanging the update for ever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode code = curl_easy_perform(c);
  if (t.too_large) return base::Err(url + ": the reply is larger than " + std::to_string(limit) + " bytes");
  if (code == CURLE_PARTIAL_FILE) {
    curl_off_t total = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    std::string text = url + ": the download ended early (" + std::to_string(d.body.size());
    if (total > 0) text += " of " + std::to_string(total);
    return base::Err(text + " bytes arrived)");
  }
  if (code != CURLE_OK) return base::Err(url + ": " + (error[0] ? error : curl_easy_strerror(code)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &d.status);
  return d;
}

struct State {
  UpdaterSettings settings;
  std::string user_agent;
  std::mutex mutex;
  std::optional<update::Manifest> pending;  // the update the last check offered
};

// The newest offered update when it is newer than this version; nullopt when there is none.
base::Result<std::optional<update::Manifest>> check(State& s) {
  BASE_TRY(current, update::parse_version(s.settings.current_version));
  if (s.settings.endpoints.empty()) return base::Err("no update endpoint is configured");
  std::string last_error;
  for (const auto& endpoint : s.settings.endpoints) {
    auto reply = fetch(endpoint, kManifestLimit, s.user_agent);
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    if (reply->status == 204) return std::optional<update::Manifest>();  // the server's "no update"
    if (reply->status < 200 || reply->status >= 300) {
      last_error = endpoint + ": HTTP status " + std::to_string(reply->status);
      continue;
    }
    BASE_TRY(manifest, update::parse_manifest(reply->body, s.settings.target));
    if (update::compare_versions(manifest.version, current) <= 0) return std::optional<update::Manifest>();
    return std::optional<update::Manifest>(std::move(manifest));
  }
  return base::Err("could not fetch the update manifest: " + last_error);
}

base::Status install(State& s, const update::Manifest& m, const std::string& window,
                     const std::shared_ptr<Emitter>& emitter) {
  if (s.settings.executable.empty()) return base::Err("cannot install the update: the executable's path is unknown");
  uint64_t last_sent = 0;
  bool sent_any = false;
  auto send = [&](uint64_t received, uint64_t total) {
    if (!emitter) return;
    Json payload = {{"downloaded", received}, {"total", total}};
    emitter->emit_to(window, "updater://progress", payload.dump());
  };
  ProgressFn progress = [&](uint64_t received, uint64_t total) {
    // About a hundred events per download are plenty for a progress bar.
    uint64_t step = total ? std::max<uint64_t>(total / 100, 1) : 256 * 1024;
    if (!sent_any || received - last_sent >= step || received == total) {
      send(received, total);
      last_sent = received;
      sent_any = true;
    }
  };
  auto fetched = fetch(m.url, kUpdateLimit, s.user_agent, progress);
  if (!fetched) return base::Err("could not download the update: " + fetched.error());
  Download download = std::move(*fetched);
  if (download.status < 200 || download.status >= 300)
    return base::Err("could not download the update: HTTP status " + std::to_string(download.status));
  if (!sent_any) send(download.body.size(), download.body.size());
  BASE_CHECK(update::verify_minisign(s.settings.public_key, m.signature, download.body));

  struct stat st {};
  mode_t mode = 0755;
  if (::stat(s.settings.executable.c_str(), &st) == 0) mode = st.st_mode & 07777;
  auto written = write_file_atomically(s.settings.executable, download.body, mode);
  if (!written) return base::Err("cannot install the update: " + written.error());
  return {};
}

// {version, date, body}, in this order.
nlohmann::ordered_json update_record(const update::Manifest& m) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["version"] = m.version.text;
  record["date"] = m.date ? Json(*m.date) : Json();
  record["body"] = m.notes ? Json(*m.notes) : Json();
  return record;
}

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterSettings settings) : state_(std::make_shared<State>()) {
    if (settings.executable.empty()) settings.executable = current_executable();
    if (settings.target.empty()) settings.target = update::platform_target();
    state_->user_agent = "norvi/" + settings.current_version;
    state_->settings = std::move(settings);
  }

  std::string_view name() const override { return "updater"; }

  bool handle(std::string_view command, PluginCall& call) override {
    if (command == "check") {
      worker_.post([state = state_, responder = call.responder] {
        auto found = check(*state);
        if (!found) return responder->reject(found.error());
        std::lock_guard lock(state->mutex);
        state->pending = *found;
        responder->resolve(*found ? jsonargs::dump(update_record(**found)) : "null");
      });
      return true;
    }
    if (command == "download_and_install") {
      worker_.post([state = state_, responder = call.responder, window = call.window_label, emitter = call.emitter] {
        std::optional<update::Manifest> update;
        {
          std::lock_guard lock(state->mutex);
          update = state->pending;
        }
        if (!update) {
          auto found = check(*state);
          if (!found) return responder->reject(found.error());
          if (!*found) return responder->reject("no update is available");
          update = **found;
        }
        auto done = install(*state, *update, window, emitter);
        if (done) responder->resolve("null");
        else responder->reject(done.error());
      });
      return true;
    }
    return false;
  }

 private:
  std::shared_ptr<State> state_;
  SerialWorker worker_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings) {
  return std::make_unique<UpdaterPlugin>(std::move(settings));
}

}  // namespace webview::plugins
