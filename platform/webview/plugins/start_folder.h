// Where a file chooser opens, kept apart from GTK so it can be checked without a display.
#pragma once

#include <optional>
#include <string>

namespace webview::plugins {

// The folder a chooser starts in: the default path when it is a folder, else the folder that
// holds it, else `home`. A chooser given no folder shows GTK's "Recent" page, which lists no
// folder at all and leaves a folder picker with nothing to pick.
std::string chooser_start_folder(const std::optional<std::string>& default_path, const std::string& home);

}  // namespace webview::plugins
