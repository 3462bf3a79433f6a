// The framework's own plugins, one factory each. The shell registers them in this order:
// dialog, store, clipboard, process, updater, keyring.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webview/plugin.h"

namespace webview::plugins {

// "plugin:dialog|open", "|save", "|message": native file choosers and message boxes, always
// asynchronous (the answer comes from the dialog's response signal, never a nested loop).
std::unique_ptr<Plugin> make_dialog_plugin();

// "plugin:store|load", "|get", "|set", "|delete", "|save": JSON key-value files in `folder`,
// held in memory between calls and written atomically on save. Store names must be plain file
// names.
std::unique_ptr<Plugin> make_store_plugin(std::filesystem::path folder);
// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>), the usual store folder.
std::filesystem::path default_data_folder(const std::string& identifier);

// "plugin:clipboard-manager|read_text", "|write_text": the desktop clipboard as text.
std::unique_ptr<Plugin> make_clipboard_plugin();

// "plugin:process|restart": replaces this process with a fresh run of its executable (the file
// at the executable's path now, so an installed update is what starts) with the same arguments.
// With `quit_then` the restart waits for every window to close: it is handed the re-run and
// asks the windows to close as Quit does (see App::quit_then); a window whose user keeps it
// open keeps the process running. Without it the process is replaced at once.
using QuitThen = std::function<void(std::function<void()> rerun)>;
std::unique_ptr<Plugin> make_process_plugin(QuitThen quit_then = {});

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URLs of the update manifest (latest.json)
  std::string public_key;              // Base64 text of a minisign public-key file
  std::string current_version;         // the running application's semantic version
  // The file replaced by an install; empty means the running executable.
  std::filesystem::path executable;
  // The manifest's platform entry, e.g. "linux-x86_64"; empty means this build's platform.
  std::string target;
};
// "plugin:updater|check" → {version, date, body} | null, "|download_and_install" → null with
// "updater://progress" events {downloaded, total} to the calling window. Network and disk work
// run off the UI thread; an update is installed only when its minisign signature verifies.
std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings);

struct KeyringSettings {
  std::string schema = "com.norvi.app.Secret";  // Secret Service schema name
  std::string account = "llm-api-key";          // the "account" attribute of the item
  std::string label = "Norvi LLM API key";      // shown by keyring managers
};
// "plugin:keyring|get" → string | null, "|set" {value} → null, "|delete" → null: the LLM API
// key in the Secret Service, reached off the UI thread. No Secret Service reads as no key.
std::unique_ptr<Plugin> make_keyring_plugin(KeyringSettings settings = {});

}  // namespace webview::plugins
