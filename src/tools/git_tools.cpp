// git_status, git_diff, git_log and git_show over the git functions; records are given to
// the model as indented JSON.
#include "gitcmd/diff.h"
#include "gitcmd/log.h"
#include "gitcmd/records.h"
#include "gitcmd/status.h"
#include "json/args.h"
#include "tools/schema.h"
#include "tools/tools.h"

namespace tools {

namespace {

using jsonargs::Json;
using jsonargs::Record;

// Left empty when the model omits a field or sends null; GitLogTool::call fills in the defaults.
struct GitLogArgs {
  std::optional<uint64_t> offset, limit;
};

// There is no default side to diff: leaving out staged is an error, not a request for unstaged
// changes.
base::Result<bool> read_diff_args(const Json& v) {
  BASE_TRY(rec, Record::open(v, "GitDiffArgs", {"staged"}));
  BASE_TRY(staged, rec.require("staged"));
  return jsonargs::read_bool(*staged);
}

// Neither field is required. {"limit": null} counts as absent and later becomes 20, while
// {"limit": 0} is kept as an explicit 0.
base::Result<GitLogArgs> read_log_args(const Json& v) {
  BASE_TRY(rec, Record::open(v, "GitLogArgs", {"offset", "limit"}));
  GitLogArgs out;
  if (const Json* o = rec.get("offset"); o && !o->is_null()) {
    // The whole u64 range is accepted here, and the value goes on to gitcmd::git_log unchanged.
    BASE_TRY(n, jsonargs::read_unsigned(*o, UINT64_MAX, "u64"));
    out.offset = n;
  }
  if (const Json* l = rec.get("limit"); l && !l->is_null()) {
    BASE_TRY(n, jsonargs::read_unsigned(*l, UINT64_MAX, "u64"));
    out.limit = n;
  }
  return out;
}

// Checks just that sha is present and a string; whether it names a commit is left to
// gitcmd::git_show.
base::Result<std::string> read_show_args(const Json& v) {
  BASE_TRY(rec, Record::open(v, "GitShowArgs", {"sha"}));
  BASE_TRY(sha, rec.require("sha"));
  return jsonargs::read_string(*sha);
}

class GitStatusTool : public BudgetedTool {
 public:
  using BudgetedTool::BudgetedTool;
  llm::ToolDefinition definition() const override {
    return {"git_status",
            "Show the working-tree git status: which files are staged, modified, or untracked. Read-only. Use this "
            "first when the user asks about their current changes, or before recommending commit/branch advice.",
            object_schema(nlohmann::ordered_json::object(), {})};
  }
  base::Result<std::string> call(std::string_view arguments) const override {
    // Arguments are checked before git is asked, so a malformed call fails without touching the
    // repository.
    BASE_CHECK(check_no_args(arguments));
    BASE_TRY(status, gitcmd::git_status(root_));
    // The budget applies to the finished text, not to the records. A result over it is therefore
    // the beginning of a JSON text followed by the truncation note, and does not parse as JSON.
    return truncate_for_llm(gitcmd::to_pretty_text(status.to_json()), budget_);
  }
};

class GitDiffTool : public BudgetedTool {
 public:
  using BudgetedTool::BudgetedTool;
  llm::ToolDefinition definition() const override {
    return {"git_diff",
            "Show the actual diff of pending changes as a unified patch. staged=true shows changes already staged "
            "for the next commit; staged=false shows unstaged working-tree edits. Read-only. Use this to review "
            "what the user is about to commit.",
            object_schema({{"staged", property("boolean", "true = staged changes (index vs HEAD), false = unstaged "
                                                          "(workdir vs index)")}},
                          {"staged"})};
  }
  base::Result<std::string> call(std::string_view arguments) const override {
    // A parse failure has already returned by the next statement, so false here means the model
    // asked for unstaged changes.
    BASE_TRY(staged, llm::parse_tool_args<bool>(arguments, read_diff_args));
    BASE_TRY(patch, staged ? gitcmd::git_staged_diff(root_) : gitcmd::git_unstaged_diff(root_));
    // find_first_not_of gives npos for an empty patch and for one of blanks and line ends alone,
    // so both get a plain sentence. Without it the model would receive an empty result and could
    // not tell a clean tree from a tool that said nothing.
    if (patch.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
      return std::string(staged ? "(no staged changes — index matches HEAD)"
                                : "(no unstaged changes — working tree matches index)");
    return truncate_for_llm(patch, budget_);
  }
};

class GitLogTool : public BudgetedTool {
 public:
  using BudgetedTool::BudgetedTool;
  // limit comes before offset to keep the properties alphabetical. The empty required list makes
  // object_schema leave that key out, which agrees with read_log_args accepting {}.
  llm::ToolDefinition definition() const override {
    return {"git_log",
            "List recent commits (newest first) with SHA, message, author, time and per-commit file/line stats. "
            "Read-only. Use this to answer history questions (\"what changed lately?\", \"when was X "
            "introduced?\") — then call git_show on interesting SHAs for details.",
            object_schema({{"limit", property("integer", "Max commits to return (default 20, cap 200)")},
                           {"offset", property("integer", "Commits to skip from the newest (default 0)")}},
                          {})};
  }
  base::Result<std::string> call(std::string_view arguments) const override {
    BASE_TRY(args, llm::parse_tool_args<GitLogArgs>(arguments, read_log_args));
    // With {} this asks for offset 0 and limit 20. {"offset": 20} keeps the limit of 20 and so
    // asks for the next twenty, the 21st to 40th newest commits.
    BASE_TRY(entries, gitcmd::git_log(root_, args.offset.value_or(0), args.limit.value_or(20)));
    // Said in words, since an empty JSON list would leave the model to work out what it means.
    if (entries.empty()) return std::string("(no commits yet)");
    return truncate_for_llm(gitcmd::to_pretty_text(gitcmd::list_to_json(entries)), budget_);
  }
};

class GitShowTool : public BudgetedTool {
 public:
  using BudgetedTool::BudgetedTool;
  llm::ToolDefinition definition() const override {
    return {"git_show",
            "Show one commit in detail: full message, author, time, and the list of changed files with "
            "additions/deletions. Read-only.",
            object_schema({{"sha", property("string", "Commit SHA (full or short, from git_log)")}}, {"sha"})};
  }
  // The sha passes from read_show_args to git_show as the model wrote it, so short and full forms
  // take the same path. If the lookup fails, its error is returned and nothing is formatted.
  base::Result<std::string> call(std::string_view arguments) const override {
    BASE_TRY(sha, llm::parse_tool_args<std::string>(arguments, read_show_args));
    BASE_TRY(commit, gitcmd::git_show(root_, sha));
    return truncate_for_llm(gitcmd::to_pretty_text(commit.to_json()), budget_);
  }
};

}  // namespace

// Each factory moves the root into its tool, so the tools share no state and may outlive whatever
// supplied the path.
std::unique_ptr<llm::Tool> git_status_tool(std::string root, uint64_t budget) {
  return std::make_unique<GitStatusTool>(std::move(root), budget);
}
std::unique_ptr<llm::Tool> git_diff_tool(std::string root, uint64_t budget) {
  return std::make_unique<GitDiffTool>(std::move(root), budget);
}
std::unique_ptr<llm::Tool> git_log_tool(std::string root, uint64_t budget) {
  return std::make_unique<GitLogTool>(std::move(root), budget);
}
std::unique_ptr<llm::Tool> git_show_tool(std::string root, uint64_t budget) {
  return std::make_unique<GitShowTool>(std::move(root), budget);
}

}  // namespace tools
