// The seven read-only tools the assistant may offer the model. Each carries its own copy of
// the workspace root (and, except list_files, the byte budget for one result) and calls one
// workspace-file or git function directly; a failing function's text is the tool's error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "llm/types.h"

namespace tools {

// `text` unchanged when it fits `budget` bytes; else cut at the last character boundary at or
// below `budget` and followed by a note naming the number of bytes dropped.
std::string truncate_for_llm(std::string_view text, uint64_t budget);

// The same for a text of which only `prefix` was kept (at least budget + 1 bytes of it when
// `full_size` exceeds the budget), `full_size` being the whole text's length.
std::string truncate_prefix_for_llm(std::string_view prefix, uint64_t full_size, uint64_t budget);

std::unique_ptr<llm::Tool> read_file_tool(std::string root, uint64_t budget);
std::unique_ptr<llm::Tool> read_file_range_tool(std::string root, uint64_t budget);
std::unique_ptr<llm::Tool> list_files_tool(std::string root);
std::unique_ptr<llm::Tool> git_status_tool(std::string root, uint64_t budget);
std::unique_ptr<llm::Tool> git_diff_tool(std::string root, uint64_t budget);
std::unique_ptr<llm::Tool> git_log_tool(std::string root, uint64_t budget);
std::unique_ptr<llm::Tool> git_show_tool(std::string root, uint64_t budget);

}  // namespace tools
