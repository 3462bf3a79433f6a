// The LLM API key in the desktop's Secret Service. Secret Service calls may block on D-Bus (or
// on an unlock prompt), so they run on the plugin's own thread, one after another, which also
// keeps a "get" after a "set" from overtaking it. The key is never logged and never put into an
// error text.
#include <libsecret/secret.h>

#include "webview/plugins/plugins.h"
#include "webview/plugins/support.h"

namespace webview::plugins {

namespace {

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct SecretDeleter {
  void operator()(gchar* s) const { secret_password_free(s); }  // wipes the memory
};

struct Keyring {
  KeyringSettings settings;
  SecretSchema schema{};

  explicit Keyring(KeyringSettings s) : settings(std::move(s)) {
    schema.name = settings.schema.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {nullptr, SecretSchemaAttributeType(0)};
  }

  static std::string reason(const ErrorPtr& e) { return e && e->message ? e->message : "unknown error"; }

  // The stored key; nothing when none is stored or no Secret Service can be reached.
  std::optional<std::string> get() {
    GError* raw = nullptr;
    std::unique_ptr<gchar, SecretDeleter> value(
        secret_password_lookup_sync(&schema, nullptr, &raw, "account", settings.account.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error || !value) return std::nullopt;
    return std::string(value.get());
  }

  base::Status set(const std::string& value) {
    GError* raw = nullptr;
    gboolean ok = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, settings.label.c_str(), value.c_str(),
                                             nullptr, &raw, "account", settings.account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!ok || error) return base::Err("could not store the API key in the Secret Service: " + reason(error));
    return {};
  }

  base::Status remove() {
    GError* raw = nullptr;
    secret_password_clear_sync(&schema, nullptr, &raw, "account", settings.account.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return base::Err("could not delete the API key from the Secret Service: " + reason(error));
    return {};
  }
};

class KeyringPlugin final : public Plugin {
 public:
  explicit KeyringPlugin(KeyringSettings settings) : keyring_(std::make_shared<Keyring>(std::move(settings))) {}

  std::string_view name() const override { return "keyring"; }

  bool handle(std::string_view command, PluginCall& call) override {
    auto responder = call.responder;
    if (command == "get") {
      worker_.post([k = keyring_, responder] {
        auto value = k->get();
        resolve_json(responder, value ? nlohmann::json(*value) : nlohmann::json());
      });
      return true;
    }
    if (command == "set") {
      auto value = call_args(command, call).text("value");
      if (!value) return responder->reject(value.error()), true;
      worker_.post([k = keyring_, responder, value = std::move(*value)] {
        auto done = k->set(value);
        if (done) responder->resolve("null");
        else responder->reject(done.error());
      });
      return true;
    }
    if (command == "delete") {
      worker_.post([k = keyring_, responder] {
        auto done = k->remove();
        if (done) responder->resolve("null");
        else responder->reject(done.error());
      });
      return true;
    }
    return false;
  }

 private:
  std::shared_ptr<Keyring> keyring_;
  SerialWorker worker_;
};

}  // namespace

std::unique_ptr<Plugin> make_keyring_plugin(KeyringSettings settings) {
  return std::make_unique<KeyringPlugin>(std::move(settings));
}

}  // namespace webview::plugins
