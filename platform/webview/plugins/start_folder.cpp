/*
 * Chooses by what is on disk at the time of the call: a missing or unreadable path counts as no
 * folder, and the error_code overloads keep such failures from throwing.
 */
#include "webview/plugins/start_folder.h"

#include <filesystem>

namespace webview::plugins {

std::string chooser_start_folder(const std::optional<std::string>& default_path, const std::string& home) {
  namespace fs = std::filesystem;
  if (!default_path || default_path->empty()) return home;
  std::error_code ec;
  fs::path p(*default_path);
  if (fs::is_directory(p, ec)) return *default_path;
  fs::path parent = p.parent_path();
  // A bare name such as "notes.txt" has an empty parent, so it ends at home.
  if (!parent.empty() && fs::is_directory(parent, ec)) return parent.string();
  return home;
}

}  // namespace webview::plugins
