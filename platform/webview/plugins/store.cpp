// The key-value store: one JSON object per file in the application's data folder. Entries live
// in memory between calls ("set" does not touch the disk); "save" writes the file through a
// temporary file, fsync and rename, so a crash leaves either the old or the new file, never
// half of one. Saves run one after another on a background thread, each writing the entries as
// they were when it was called, so the last save called is the last one written.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "webview/plugins/plugins.h"
#include "webview/plugins/atomic_file.h"
#include "webview/plugins/support.h"

namespace webview::plugins {

namespace fs = std::filesystem;

fs::path default_data_folder(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The base directory rules ignore a relative value.
  if (xdg && *xdg && xdg[0] == '/') return fs::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local" / "share" / identifier;
}

namespace {

using Json = nlohmann::json;

std::string errno_text(int err) { return std::strerror(err); }

base::Status check_store_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return base::Err("invalid store path \"" + std::string(name) + "\": only a plain file name is allowed");
  return {};
}

class StorePlugin final : public Plugin {
 public:
  explicit StorePlugin(fs::path folder) : folder_(std::move(folder)) {}

  std::string_view name() const override { return "store"; }

  bool handle(std::string_view command, PluginCall& call) override {
    auto args = call_args(command, call);
    base::Result<Json> reply = base::Err("");
    if (command == "load") reply = load(args);
    else if (command == "get") reply = get(args);
    else if (command == "set") reply = set(args);
    else if (command == "delete") reply = erase(args);
    else if (command == "save") return save(args, call.responder), true;
    else return false;
    if (reply) resolve_json(call.responder, *reply);
    else call.responder->reject(reply.error());
    return true;
  }

 private:
  // The entries of one store, read from its file on first use.
  base::Result<Json*> open(const jsonargs::Args& args) {
    BASE_TRY(path, args.text("path"));
    BASE_CHECK(check_store_name(path));
    std::lock_guard lock(mutex_);
    auto it = stores_.find(path);
    if (it != stores_.end()) return &it->second;
    BASE_TRY(entries, read_entries(folder_ / path));
    return &stores_.emplace(path, std::move(entries)).first->second;
  }

  static base::Result<Json> read_entries(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      if (errno == ENOENT || !fs::exists(file)) return Json::object();
      return base::Err("cannot read " + file.string() + ": " + errno_text(errno));
    }
    std::stringstream ss;
    ss << in.rdbuf();
    Json value = Json::parse(ss.str(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
      return base::Err("cannot read " + file.string() + ": not a JSON object");
    return value;
  }

  base::Result<Json> load(const jsonargs::Args& args) {
    BASE_TRY(store, open(args));
    std::lock_guard lock(mutex_);
    return *store;
  }

  base::Result<Json> get(const jsonargs::Args& args) {
    BASE_TRY(store, open(args));
    BASE_TRY(key, args.text("key"));
    std::lock_guard lock(mutex_);
    auto it = store->find(key);
    return it == store->end() ? Json() : *it;
  }

  base::Result<Json> set(const jsonargs::Args& args) {
    BASE_TRY(store, open(args));
    BASE_TRY(key, args.text("key"));
    BASE_TRY(value, args.raw("value"));
    std::lock_guard lock(mutex_);
    (*store)[key] = *value;
    return Json();
  }

  base::Result<Json> erase(const jsonargs::Args& args) {
    BASE_TRY(store, open(args));
    BASE_TRY(key, args.text("key"));
    std::lock_guard lock(mutex_);
    return Json(store->erase(key) > 0);
  }

  void save(const jsonargs::Args& args, std::shared_ptr<Responder> responder) {
    auto store = open(args);
    if (!store) return responder->reject(store.error());
    std::string name = *args.text("path");
    std::string text;
    {
      std::lock_guard lock(mutex_);
      text = (*store)->dump(2);
    }
    worker_.post([folder = folder_, name, text = std::move(text), responder] {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return responder->reject("cannot create " + folder.string() + ": " + ec.message());
      auto st = write_file_atomically(folder / name, text, 0600);
      if (st) responder->resolve("null");
      else responder->reject(st.error());
    });
  }

  fs::path folder_;
  std::mutex mutex_;
  std::map<std::string, Json> stores_;  // node-based: pointers stay valid as stores are added
  SerialWorker worker_;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin(fs::path folder) {
  return std::make_unique<StorePlugin>(std::move(folder));
}

}  // namespace webview::plugins
