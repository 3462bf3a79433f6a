// Rows of the git commands for status, staging, commit, diffs and history.
#include "base/utf8.h"
#include "gitcmd/index_file.h"
#include "gitcmd/commit.h"
#include "gitcmd/diff.h"
#include "gitcmd/log.h"
#include "gitcmd/stage.h"
#include "gitcmd/status.h"
#include "lib/commands.h"
#include "lib/git_replies.h"

namespace norvi {

namespace {

using jsonargs::Args;
using webview::CallContext;

using git_replies::none;
using git_replies::record;
using git_replies::records;

// Fixes git_replies::value to a string result, so the commands below that answer plain text (a
// commit and the two whole diffs) share one wrapper. The result is taken by value and moved on,
// not copied a second time.
base::Result<Json> text(base::Result<std::string> r) { return git_replies::value(std::move(r)); }

// With the index the status was read from, taken before it was read: the page tells by it
// whether a later report of an index write is one its review shows already (one written since
// reads as another).
base::Result<Json> git_status_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  // The order matters when the index is written between these two reads. Stamped first, the reply
  // carries the older stamp, so the write reads as new and costs the page one more refresh at
  // most. Stamped after, the reply would pair the new stamp with the old status, and the page
  // would take that write for one it already shows.
  std::string stamp = gitcmd::index_stamp(root + "/.git/index");
  BASE_TRY(reply, record(gitcmd::git_status(root)));
  // An empty stamp leaves the key out altogether, so the page must cope with a reply that has no
  // `indexStamp`. The object keeps insertion order, so the key comes after those of the status
  // record.
  if (!stamp.empty()) reply["indexStamp"] = stamp;
  return reply;
}

base::Result<Json> git_stage_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  return none(gitcmd::git_stage(root, path));
}

// Failures come at two levels. An error of the whole call rejects it through BASE_TRY, while paths
// that failed one by one come back in a call that succeeds. With three paths of which one fails,
// the page gets an array of one {"path", "error"} object; an empty array means no path was
// reported as failed.
base::Result<Json> git_stage_paths_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(paths, a.paths("paths"));
  BASE_TRY(failed, gitcmd::git_stage_paths(root, paths));
  Json out = Json::array();
  for (const auto& f : failed) {
    Json entry = Json::object();
    entry["path"] = base::path_text(f.path);
    entry["error"] = f.error;
    out.push_back(std::move(entry));
  }
  return out;
}

base::Result<Json> git_unstage_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  return none(gitcmd::git_unstage(root, path));
}

base::Result<Json> git_discard_file_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  return none(gitcmd::git_discard_file(root, path));
}

base::Result<Json> git_commit_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(message, a.text("message"));
  return text(gitcmd::git_commit(root, message));
}

base::Result<Json> git_diff_file_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  BASE_TRY(staged, a.flag("staged"));
  return record(gitcmd::git_diff_file(root, path, staged));
}

// Only `fromSha` may be left out, and its absence is handed on to gitcmd as it is, not turned into
// an empty text here. `fromSha` is decoded before `toSha`, so a call with both malformed is
// rejected for `fromSha`.
base::Result<Json> git_diff_commit_file_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  BASE_TRY(from_sha, a.optional_text("fromSha"));
  BASE_TRY(to_sha, a.text("toSha"));
  return record(gitcmd::git_diff_commit_file(root, path, from_sha, to_sha));
}

base::Result<Json> git_diff_commits_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(from_sha, a.text("fromSha"));
  BASE_TRY(to_sha, a.text("toSha"));
  return record(gitcmd::git_diff_commits(root, from_sha, to_sha));
}

base::Result<Json> git_diff_summary_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  return record(gitcmd::git_diff_summary(root));
}

base::Result<Json> git_staged_diff_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  return text(gitcmd::git_staged_diff(root));
}

base::Result<Json> git_unstaged_diff_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  return text(gitcmd::git_unstaged_diff(root));
}

// Both numbers are required and go to git_log as decoded: no default page size and no upper limit
// is set at this level.
base::Result<Json> git_log_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(offset, a.u64("offset"));
  BASE_TRY(limit, a.u64("limit"));
  return records(gitcmd::git_log(root, offset, limit));
}

base::Result<Json> git_show_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(sha, a.text("sha"));
  return record(gitcmd::git_show(root, sha));
}

}  // namespace

// Each row fills only `name` and `sync`; `async` keeps its nullptr default, so these commands run
// on the thread that calls them and their return value is the answer. The names are string
// literals, which the string_view in a row can refer to for the life of the program.
std::vector<CommandRow> git_core_command_rows() {
  return {
      {"git_status", git_status_cmd},
      {"git_stage", git_stage_cmd},
      {"git_stage_paths", git_stage_paths_cmd},
      {"git_unstage", git_unstage_cmd},
      {"git_discard_file", git_discard_file_cmd},
      {"git_commit", git_commit_cmd},
      {"git_diff_file", git_diff_file_cmd},
      {"git_diff_commit_file", git_diff_commit_file_cmd},
      {"git_diff_commits", git_diff_commits_cmd},
      {"git_diff_summary", git_diff_summary_cmd},
      {"git_staged_diff", git_staged_diff_cmd},
      {"git_unstaged_diff", git_unstaged_diff_cmd},
      {"git_log", git_log_cmd},
      {"git_show", git_show_cmd},
  };
}

}  // namespace norvi
