// The framework's own plugin commands ("plugin:<plugin>|<command>"), called by pages that the
// access grants allow. Plugins run on the UI thread and may answer later from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webview/host.h"

typedef struct _GtkWindow GtkWindow;

namespace webview {

struct PluginCall {
  std::string window_label;             // the calling window
  GtkWindow* window = nullptr;          // its GTK window (dialog parent); valid during handle()
  nlohmann::json args;                  // the call's argument object
  std::shared_ptr<Responder> responder; // answer exactly once, from any thread
  std::shared_ptr<Emitter> emitter;
  // Runs `fn` on the UI thread after everything posted before it (at once when already there).
  std::function<void(std::function<void()>)> post_ui;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The plugin's name in command names, e.g. "dialog" for "plugin:dialog|open".
  virtual std::string_view name() const = 0;
  // Handles one command; returns false when the plugin has no such command.
  virtual bool handle(std::string_view command, PluginCall& call) = 0;
};

}  // namespace webview
