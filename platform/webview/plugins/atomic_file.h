// Replacing a file so that a crash or a power cut leaves either the old or the new content.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace webview::plugins {

// Writes `content` to a temporary file beside `path` with permissions `mode`, syncs it, renames
// it over `path` and syncs the folder. On failure `path` is unchanged and no temporary is left.
base::Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

}  // namespace webview::plugins
