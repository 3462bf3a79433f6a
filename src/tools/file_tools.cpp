// read_file, read_file_range and list_files over the workspace-file functions.
#include "fscmd/list.h"
#include "fscmd/read.h"
#include "json/args.h"
#include "tools/schema.h"
#include "tools/tools.h"

namespace tools {

namespace {

using jsonargs::Json;
using jsonargs::Record;

struct ReadFileArgs {
  std::string path;
};

// The zeros never reach a caller as defaults: read_range_args returns this struct only once all
// three fields were present.
struct ReadFileRangeArgs {
  std::string path;
  uint32_t start = 0;
  uint32_t end = 0;
};

base::Result<ReadFileArgs> read_read_file_args(const Json& v) {
  BASE_TRY(rec, Record::open(v, "ReadFileArgs", {"path"}));
  BASE_TRY(path, rec.require("path"));
  BASE_TRY(text, jsonargs::read_string(*path));
  return ReadFileArgs{std::move(text)};
}

// Works in two passes, types first and presence second. For {"start": "x"} the error is about the
// type of start, although path is missing as well.
base::Result<ReadFileRangeArgs> read_range_args(const Json& v) {
  BASE_TRY(rec, Record::open(v, "ReadFileRangeArgs", {"path", "start", "end"}));
  ReadFileRangeArgs out;
  // Values present are checked before any missing field is named.
  if (const Json* p = rec.get("path")) {
    BASE_TRY(text, jsonargs::read_string(*p));
    out.path = std::move(text);
  }
  if (const Json* s = rec.get("start")) {
    // The UINT32_MAX limit is what makes the narrowing cast below lossless; 4294967296 would
    // otherwise wrap to 0.
    BASE_TRY(n, jsonargs::read_unsigned(*s, UINT32_MAX, "u32"));
    out.start = static_cast<uint32_t>(n);
  }
  if (const Json* e = rec.get("end")) {
    BASE_TRY(n, jsonargs::read_unsigned(*e, UINT32_MAX, "u32"));
    out.end = static_cast<uint32_t>(n);
  }
  // The order of this list decides which missing field is named: {"end": 5} reports path, not
  // start.
  for (std::string_view field : {"path", "start", "end"}) BASE_CHECK(rec.require(field));
  return out;
}

class ReadFileTool : public BudgetedTool {
 public:
  using BudgetedTool::BudgetedTool;
  llm::ToolDefinition definition() const override {
    return {"read_file",
            "Read the full contents of a text file from the workspace. The path must be relative to the workspace "
            "root. Binary files and files larger than 2 MB are rejected. Use this to examine source code, config "
            "files, or any text file.",
            object_schema({{"path", property("string", "Relative path to the file")}}, {"path"})};
  }
  // A failed parse or read returns early through BASE_TRY, so truncation sees real file text and
  // never an error message.
  base::Result<std::string> call(std::string_view arguments) const override {
    BASE_TRY(args, llm::parse_tool_args<ReadFileArgs>(arguments, read_read_file_args));
    BASE_TRY(text, fscmd::read_file(root_, args.path));
    return truncate_for_llm(text, budget_);
  }
};

class ReadFileRangeTool : public BudgetedTool {
 public:
  using BudgetedTool::BudgetedTool;
  // The properties stand as end, path, start because object_schema expects alphabetical order.
  // Their names must match those read_range_args opens the record with.
  llm::ToolDefinition definition() const override {
    return {"read_file_range",
            "Read a specific line range from a file (1-based, inclusive). Useful for examining a portion of a large "
            "file without loading it all. Example: path=\"src/main.ts\", start=10, end=50 reads lines 10 through 50.",
            object_schema({{"end", property("integer", "Last line number (1-based, inclusive)")},
                           {"path", property("string", "Relative path to the file")},
                           {"start", property("integer", "First line number (1-based)")}},
                          {"path", "start", "end"})};
  }
  base::Result<std::string> call(std::string_view arguments) const override {
    BASE_TRY(args, llm::parse_tool_args<ReadFileRangeArgs>(arguments, read_range_args));
    // Only what the budget can show is kept, however many lines the model asks for.
    uint64_t keep = budget_ == UINT64_MAX ? budget_ : budget_ + 1;
    BASE_TRY(range, fscmd::read_file_range_prefix(root_, args.path, args.start, args.end, keep));
    // range.size is the length of the whole range, not of the kept text. With a budget of 100 and
    // a range of 5000 bytes, the note reports 4900 omitted if no character is split.
    return truncate_prefix_for_llm(range.text, range.size, budget_);
  }
};

// Derives from llm::Tool directly because it has no byte budget to carry.
class ListFilesTool : public llm::Tool {
 public:
  explicit ListFilesTool(std::string root) : root_(std::move(root)) {}
  llm::ToolDefinition definition() const override {
    return {"list_files",
            "List all files in the workspace (respecting .gitignore). Returns relative paths sorted alphabetically. "
            "Use this to discover what files exist before reading specific ones.",
            object_schema(nlohmann::ordered_json::object(), {})};
  }
  // The list is bounded by its length rather than by the byte budget.
  base::Result<std::string> call(std::string_view arguments) const override {
    BASE_CHECK(check_no_args(arguments));
    BASE_TRY(paths, fscmd::list_files(root_, /*include_hidden=*/true));
    constexpr std::size_t kShown = 200;
    // The test matters because resize also grows: without it, a list of 3 paths would be padded
    // with 197 empty strings.
    if (paths.size() > kShown) paths.resize(kShown);
    return jsonargs::dump(Json(paths));
  }

 private:
  std::string root_;
};

}  // namespace

// The tool classes are local to this source file, so these factories are the way other code gets
// one.
std::unique_ptr<llm::Tool> list_files_tool(std::string root) { return std::make_unique<ListFilesTool>(std::move(root)); }

std::unique_ptr<llm::Tool> read_file_tool(std::string root, uint64_t budget) {
  return std::make_unique<ReadFileTool>(std::move(root), budget);
}
std::unique_ptr<llm::Tool> read_file_range_tool(std::string root, uint64_t budget) {
  return std::make_unique<ReadFileRangeTool>(std::move(root), budget);
}

}  // namespace tools
