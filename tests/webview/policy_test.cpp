// Access grants, the built-in configuration and the address rules of the framework.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "webview/webview.h"

namespace {

std::string read_config(const std::string& rel) {
  std::ifstream in(std::string(NORVI_CONFIG_DIR) + "/" + rel, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GlobMatch, LabelsAgainstWindowGlobs) {
  struct Case {
    const char* glob;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},       {"main", "main2", false},       {"main", "mai", false},
      {"window-*", "window-2", true}, {"window-*", "window-", true}, {"window-*", "window", false},
      {"window-*", "xwindow-2", false}, {"*", "", true},            {"*-*", "a-b-c", true},
      {"w?n", "win", true},         {"w?n", "wn", false},           {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(webview::glob_match(c.glob, c.label), c.match) << c.glob << " " << c.label;
}

class BuiltinConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = webview::parse_config(read_config("norvi.conf.json"), read_config("capabilities/default.json"));
    ASSERT_TRUE(parsed) << parsed.error();
    config = *parsed;
  }
  webview::AppConfig config;
};

TEST_F(BuiltinConfig, IdentityAndWindowSettings) {
  EXPECT_EQ(config.product_name, "norvi");
  EXPECT_EQ(config.version, "0.19.4");
  EXPECT_EQ(config.identifier, "com.norvi.app");
  EXPECT_EQ(config.start_page, "index.html");
  EXPECT_EQ(config.window.title, "Norvi");
  EXPECT_EQ(config.window.width, 1440);
  EXPECT_EQ(config.window.height, 900);
  EXPECT_EQ(config.window.min_width, 960);
  EXPECT_EQ(config.window.min_height, 600);
  EXPECT_TRUE(config.window.resizable);
  EXPECT_TRUE(config.dev_url.empty()) << "only development builds load the page from the dev server";
  const auto& updater = config.plugins["updater"];
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().rfind("https://", 0) == 0);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/latest.json"));
}

TEST_F(BuiltinConfig, GrantsWhatThePageCallsToEveryApplicationWindowOnly) {
  const char* page_calls[] = {
      "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:store|load",
      "plugin:store|get", "plugin:store|set", "plugin:store|save", "plugin:store|delete",
      "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text", "plugin:updater|check",
      "plugin:updater|download_and_install", "plugin:process|restart", "plugin:window|destroy", "plugin:window|answer_quit",
      "plugin:window|set_title", "plugin:window|start_dragging", "plugin:app|version", "plugin:app|name", "plugin:app|quit",
      "plugin:keyring|get", "plugin:keyring|set", "plugin:keyring|delete",
  };
  for (const char* label : {"main", "window-2", "window-17"}) {
    for (const char* command : page_calls) EXPECT_TRUE(webview::is_granted(config.grants, label, command)) << label << " " << command;
    for (const char* command : {"plugin:window|set_size", "plugin:shell|open", "plugin:window|create",
                                "plugin:dialog|opens", "plugin:dialog", "dialog|open"})
      EXPECT_FALSE(webview::is_granted(config.grants, label, command)) << label << " " << command;
  }
  for (const char* label : {"", "other", "main-2", "window", "Main"})
    EXPECT_FALSE(webview::is_granted(config.grants, label, "plugin:dialog|open")) << label;
  EXPECT_EQ(webview::refused_text("plugin:window|set_size", "main"),
            "plugin:window|set_size not allowed in window \"main\"");
}

TEST(ParseConfig, RefusesWhatCannotBeAContext) {
  const std::string grants = R"({"windows": ["main"], "commands": ["plugin:app|name"]})";
  const std::string window = R"("app": {"windows": [{"label": "main", "title": "Norvi"}]})";
  auto conf = [&](const std::string& version) {
    return R"({"productName": "norvi", "identifier": "com.norvi.app", "version": ")" + version + "\", " + window + "}";
  };
  EXPECT_TRUE(webview::parse_config(conf("0.19.4"), grants));
  EXPECT_TRUE(webview::parse_config(conf("1.0.0-beta.1+build.5"), grants));
  for (const char* bad : {"0.19", "01.2.3", "v1.2.3", "1.2.3.4", ""})
    EXPECT_FALSE(webview::parse_config(conf(bad), grants)) << bad;
  EXPECT_FALSE(webview::parse_config("{", grants));
  EXPECT_FALSE(webview::parse_config(conf("1.2.3"), R"({"windows": ["main"], "commands": ["dialog|open"]})"));
  EXPECT_FALSE(webview::parse_config(R"({"productName": "norvi", "identifier": "x", "version": "1.2.3"})", grants));
}

TEST(Addresses, WhatEachFrameMayShow) {
  EXPECT_TRUE(webview::is_app_uri("app://main/", ""));
  EXPECT_TRUE(webview::is_app_uri("app://main/assets/x.js", ""));
  EXPECT_FALSE(webview::is_app_uri("app://other/", ""));
  EXPECT_FALSE(webview::is_app_uri("app://main.evil/", ""));
  EXPECT_FALSE(webview::is_app_uri("http://127.0.0.1:1420/", ""));
  EXPECT_TRUE(webview::is_app_uri("http://127.0.0.1:1420/src/main.tsx", "http://127.0.0.1:1420/"));
  EXPECT_FALSE(webview::is_app_uri("http://127.0.0.1:1421/", "http://127.0.0.1:1420/"));
  EXPECT_FALSE(webview::is_app_uri("http://127.0.0.1:1420@evil.example/", "http://127.0.0.1:1420/"));
  EXPECT_FALSE(webview::is_app_uri("file:///etc/passwd", ""));
  // The main frame holds only the app page: never the origin without its slash, never an inert
  // document.
  for (const char* not_app : {"app://main", "app://main?x", "app://main#x", "about:blank", "about:srcdoc",
                              "data:text/html,x", "blob:app://main/1-2", "app:main/", "APP://main/"})
    EXPECT_FALSE(webview::is_app_uri(not_app, "")) << not_app;

  for (const char* inert : {"about:srcdoc", "blob:app://main/1-2", "data:text/html,x"})
    EXPECT_TRUE(webview::is_inert_frame_uri(inert)) << inert;
  for (const char* other : {"about:blank", "about:blank#x", "about:config", "https://example.com/", "file:///tmp/x",
                            "javascript:alert(1)"})
    EXPECT_FALSE(webview::is_inert_frame_uri(other)) << other;

  for (const char* external : {"http://example.com/", "https://example.com/a?b", "mailto:a@example.com"})
    EXPECT_TRUE(webview::is_external_uri(external)) << external;
  for (const char* other : {"file:///tmp/x", "ftp://example.com/", "javascript:x", "-x", "app://main/"})
    EXPECT_FALSE(webview::is_external_uri(other)) << other;
}

}  // namespace

namespace {

struct Probe {};

TEST(ManagedStateDeathTest, RegisteringATypeTwiceStopsTheProcess) {
  EXPECT_DEATH(
      {
        webview::StateRegistry state;
        state.manage("app_lib::Probe", std::make_shared<Probe>());
        state.manage("app_lib::Probe", std::make_shared<Probe>());
      },
      "state for type 'app_lib::Probe' is already being managed");
}

}  // namespace
