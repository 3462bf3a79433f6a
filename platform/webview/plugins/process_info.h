// What the process knows of how it was started.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace webview::plugins {

// The running executable's path (without the " (deleted)" mark of a replaced file); empty when
// unknown.
std::filesystem::path current_executable();
// The process's argument vector, argv[0] included.
std::vector<std::string> current_arguments();

}  // namespace webview::plugins
