// The application context, built from the configuration texts compiled into the executable.
#include <regex>

#include "webview/webview.h"

namespace webview {

namespace {

using Json = nlohmann::json;

// `where` serves only to build the error text, so a bad field reads as "config.version must be a
// string". A missing key and a value of another type give the same error, while an empty string
// passes.
base::Result<std::string> text_at(const Json& object, const char* key, const char* where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return base::Err(std::string(where) + "." + key + " must be a string");
  return it->get<std::string>();
}

// Only a missing key yields `fallback`; a key that is present with a bad value is an error, never
// silently replaced.
base::Result<int> size_at(const Json& object, const char* key, int fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  // The range 1 to 100000 keeps the cast to int below from overflowing. The type test comes first,
  // so 800.0 or "800" is refused before it is read as an integer.
  if (!it->is_number_integer() || it->get<long long>() <= 0 || it->get<long long>() > 100000)
    return base::Err(std::string("app.windows[0].") + key + " must be a positive integer");
  return static_cast<int>(it->get<long long>());
}

// regex_match must consume the whole text: "1.2.3-beta.1+7" passes, while "1.2", "v1.2.3" and
// "01.2.3" fail. The static pattern is compiled once, on the first call.
bool is_semver(const std::string& v) {
  static const std::regex pattern(
      R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)");
  return std::regex_match(v, pattern);
}

}  // namespace

base::Result<AppConfig> parse_config(std::string_view config_json, std::string_view grants_json) {
  // With exceptions turned off by the last argument, malformed text comes back as a discarded
  // value, which the next line turns into an ordinary error.
  Json conf = Json::parse(config_json, nullptr, false);
  if (conf.is_discarded() || !conf.is_object()) return base::Err("the configuration is not a JSON object");
  Json grants = Json::parse(grants_json, nullptr, false);
  if (grants.is_discarded() || !grants.is_object()) return base::Err("the access grants are not a JSON object");

  AppConfig config;
  BASE_TRY(name, text_at(conf, "productName", "config"));
  BASE_TRY(version, text_at(conf, "version", "config"));
  BASE_TRY(identifier, text_at(conf, "identifier", "config"));
  if (!is_semver(version)) return base::Err("config.version is not a semantic version: " + version);
  config.product_name = name;
  config.version = version;
  config.identifier = identifier;

  // A missing path gives an empty array, which then fails the size test. The const reference keeps
  // this temporary alive, and `window` below points into it.
  const Json& windows = conf.value("/app/windows"_json_pointer, Json::array());
  if (!windows.is_array() || windows.size() != 1 || !windows[0].is_object())
    return base::Err("config.app.windows must hold exactly one window");
  const Json& window = windows[0];
  BASE_TRY(label, text_at(window, "label", "app.windows[0]"));
  if (label != "main") return base::Err("the configured window must be labelled \"main\"");
  BASE_TRY(title, text_at(window, "title", "app.windows[0]"));
  BASE_TRY(width, size_at(window, "width", 800));
  BASE_TRY(height, size_at(window, "height", 600));
  BASE_TRY(min_width, size_at(window, "minWidth", 1));
  BASE_TRY(min_height, size_at(window, "minHeight", 1));
  config.window = WindowSettings{title, width, height, min_width, min_height, window.value("resizable", true)};
  config.start_page = window.value("url", std::string("index.html"));

#ifdef WEBVIEW_DEV_SERVER
  // Without WEBVIEW_DEV_SERVER the configured devUrl is not read at all, and dev_url keeps its
  // default.
  config.dev_url = conf.value("/build/devUrl"_json_pointer, std::string());
#endif

  // Either list may be absent and then counts as empty; only a present value that is not a list is
  // an error.
  const Json& globs = grants.value("windows", Json::array());
  const Json& commands = grants.value("commands", Json::array());
  if (!globs.is_array() || !commands.is_array()) return base::Err("the access grants need \"windows\" and \"commands\" lists");
  AccessGrant grant;
  for (const Json& g : globs) {
    if (!g.is_string()) return base::Err("an access-grant window glob is not a string");
    grant.windows.push_back(g.get<std::string>());
  }
  for (const Json& c : commands) {
    // The string test must come first, since the later tests read the value as text. rfind with
    // position 0 matches only at the start: "plugin:a|b" passes, "x plugin:a|b" and "plugin:a" do
    // not.
    if (!c.is_string() || c.get<std::string>().rfind("plugin:", 0) != 0 || c.get<std::string>().find('|') == std::string::npos)
      return base::Err("an access-grant command is not of the form plugin:<plugin>|<command>");
    grant.commands.push_back(c.get<std::string>());
  }
  // Everything read above ends up in a single grant, so each listed command is paired with the
  // whole list of window globs.
  config.grants.push_back(std::move(grant));
  config.plugins = conf.value("plugins", Json::object());
  return config;
}

}  // namespace webview
