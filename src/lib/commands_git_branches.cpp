// Rows of the branch, remote, merge-conflict and line-staging commands.
#include "gitcmd/branches.h"
#include "gitcmd/conflicts.h"
#include "gitcmd/line_staging.h"
#include "gitcmd/merge_state.h"
#include "gitcmd/remote_ops.h"
#include "lib/call_order.h"
#include "lib/commands.h"
#include "lib/git_replies.h"

namespace norvi {
namespace {

using jsonargs::Args;
using webview::CallContext;

using git_replies::none;
using git_replies::record;
using git_replies::records;
using git_replies::value;

// Commands that take `root` alone.
template <class Reply, base::Result<Reply> (*Fn)(const std::string&), auto Wrap>
base::Result<Json> root_only(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  // Wrap has to fit Reply: `record` for a single struct, `records` for a vector, `none` for void.
  // The rows name the instance in full, as in records<g::GitBranchEntry>, because an `auto`
  // template parameter cannot pick one from a bare function template.
  return Wrap(Fn(root));
}

// Commands that take `root` and one more text.
template <class Reply, base::Result<Reply> (*Fn)(const std::string&, const std::string&),
          auto Wrap>
base::Result<Json> root_and(const char* key, const Args& a) {
  BASE_TRY(root, a.path("root"));
  // This local hides git_replies::value for the rest of the function, so the reply has to be made
  // through Wrap, which the caller names outside this scope.
  BASE_TRY(value, a.text(key));
  return Wrap(Fn(root, value));
}

// Fetches, pushes and pulls of one repository run one at a time: each updates its
// remote-tracking references, and two at once fail on the program's lock of a reference.
constexpr std::string_view kRemoteRefs = "remote-tracking references";

// For remote commands that touch no more than the remote-tracking references; `pull` has its own
// function because it also needs the index lock.
template <base::Result<gitcmd::GitOpResult> (*Fn)(const std::string&)>
base::Result<Json> remote_op(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  // Taken after `root` is decoded, since the lock is keyed by it, and held until the reply is
  // built, so it covers the whole run of Fn. A second fetch or push of the same repository waits
  // here.
  IndexWriterLock remote_refs(root, kRemoteRefs);
  return record<gitcmd::GitOpResult>(Fn(root));
}

// A pull waits on its remote holding only the remote-tracking references, so stages and saves go on meanwhile; only its
// fast-forward holds the repository against the other writers of its index. A window closed
// while the remote was waited on gets no fast-forward.
base::Result<Json> pull(const Args& a, CallContext& ctx) {
  BASE_TRY(root, a.path("root"));
  // Stays held to the end of the function, through the fast-forward too, so no other fetch, push
  // or pull moves the references between the two steps. Code that needs both locks must take this
  // one first, as here, or two calls could wait on each other for good.
  IndexWriterLock remote_refs(root, kRemoteRefs);
  auto fetched = gitcmd::git_pull_fetch(root);
  if (!fetched) return base::Err(fetched.error());
  // The fetch step has three outcomes: an error rejects the call, a result present means the pull
  // is already decided and is answered without the index lock, and an empty one means the
  // fast-forward is still to be done below.
  if (*fetched) return record<gitcmd::GitOpResult>(std::move(**fetched));
  IndexWriterLock hold(root);
  // Checked after the lock is obtained, because waiting for it can take a while as well; a check
  // made earlier would miss a window closed during that wait.
  if (!ctx.window_open()) return base::Err(window_closed_text());
  return record<gitcmd::GitOpResult>(gitcmd::git_pull_merge(root));
}

base::Result<Json> create_branch(const Args& a, CallContext&) {
  return root_and<std::string, gitcmd::git_create_branch, value<std::string>>("name", a);
}
base::Result<Json> checkout_branch(const Args& a, CallContext&) {
  return root_and<void, gitcmd::git_checkout_branch, none>("name", a);
}
base::Result<Json> checkout_remote_branch(const Args& a, CallContext&) {
  return root_and<void, gitcmd::git_checkout_remote_branch, none>("name", a);
}
base::Result<Json> merge_continue(const Args& a, CallContext&) {
  BASE_TRY(root, a.text("root"));
  BASE_TRY(message, a.text("message"));
  // `allowMarkers` (optional): the user confirmed that the conflict markers found are meant.
  BASE_TRY(allow, a.optional_raw("allowMarkers"));
  // A call without `allowMarkers` counts as not confirmed. When the key is given it has to be a
  // boolean, or the call is rejected before the merge is touched.
  bool allow_markers = false;
  if (allow) {
    BASE_TRY(flag, jsonargs::read_bool(*allow));
    allow_markers = flag;
  }
  return value(gitcmd::git_merge_continue(root, message, allow_markers));
}
base::Result<Json> resolve_delete(const Args& a, CallContext&) {
  return root_and<void, gitcmd::git_resolve_delete, none>("path", a);
}

// Commands that take `root`, `path` and one more text.
template <class Reply,
          base::Result<Reply> (*Fn)(const std::string&, const std::string&, const std::string&),
          auto Wrap>
base::Result<Json> root_path_and(const char* key, const Args& a) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  BASE_TRY(value, a.text(key));
  // All three arguments are strings, so the compiler would not notice two of them swapped; Fn must
  // take them as root, path, then the text found under `key`.
  return Wrap(Fn(root, path, value));
}

base::Result<Json> read_conflict_file(const Args& a, CallContext&) {
  return root_path_and<std::string, gitcmd::git_read_conflict_file, value<std::string>>("stage", a);
}
base::Result<Json> resolve_file(const Args& a, CallContext&) {
  return root_path_and<void, gitcmd::git_resolve_file, none>("content", a);
}
base::Result<Json> resolve_side(const Args& a, CallContext&) {
  return root_path_and<void, gitcmd::git_resolve_side, none>("side", a);
}

// One body serves both directions: `hunk_range<false>` stages the selected lines and
// `hunk_range<true>` unstages them, the flag going on as the last argument of apply_hunk_range.
template <bool Unstage>
base::Result<Json> hunk_range(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  gitcmd::LineSelection sel;
  BASE_TRY(old_start, a.u64("oldStart"));
  BASE_TRY(old_end, a.u64("oldEnd"));
  BASE_TRY(new_start, a.u64("newStart"));
  BASE_TRY(new_end, a.u64("newEnd"));
  // Filled by position, old side first: oldStart 3, oldEnd 5, newStart 3, newEnd 4 give {3, 5, 3,
  // 4}. The values share one type, so a change of order would still compile and select other
  // lines.
  sel = {old_start, old_end, new_start, new_end};
  BASE_TRY(expected_old, a.text("expectedOld"));
  BASE_TRY(expected_new, a.text("expectedNew"));
  return value(gitcmd::apply_hunk_range(root, path, sel, expected_old, expected_new, Unstage));
}

// Here the `startLine` and `endLine` pair goes before the original pair, and `workContent` before
// `baseContent`, whereas hunk_range puts the old side first. The page's two texts are passed along
// with the line numbers, so both must come from the same state of the editor.
base::Result<Json> discard_lines(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  BASE_TRY(start, a.u64("startLine"));
  BASE_TRY(end, a.u64("endLine"));
  BASE_TRY(original_start, a.u64("originalStartLine"));
  BASE_TRY(original_end, a.u64("originalEndLine"));
  BASE_TRY(work, a.text("workContent"));
  BASE_TRY(base_text, a.text("baseContent"));
  return none(gitcmd::git_discard_lines(root, path, {start, end, original_start, original_end},
                                              work, base_text));
}

}  // namespace

// Commands that share a shape are instantiated right in the table; those that need a key name, a
// flag or extra locking have a function above. Since the function is a template argument, a reply
// type that does not match it fails to compile.
std::vector<CommandRow> git_branch_command_rows() {
  namespace g = gitcmd;
  return {
      {"git_stage_lines", hunk_range<false>},
      {"git_unstage_lines", hunk_range<true>},
      {"git_discard_lines", discard_lines},
      {"git_branch_info", root_only<g::GitBranchInfo, g::git_branch_info, record<g::GitBranchInfo>>},
      {"git_list_branches",
       root_only<std::vector<g::GitBranchEntry>, g::git_list_branches, records<g::GitBranchEntry>>},
      {"git_create_branch", create_branch},
      {"git_checkout_branch", checkout_branch},
      {"git_checkout_remote_branch", checkout_remote_branch},
      {"git_fetch", remote_op<g::git_fetch>},
      {"git_pull", pull},
      {"git_push", remote_op<g::git_push>},
      {"git_merge_in_progress",
       root_only<g::GitMergeInProgress, g::git_merge_in_progress, record<g::GitMergeInProgress>>},
      {"git_conflicts",
       root_only<std::vector<g::GitConflictEntry>, g::git_conflicts, records<g::GitConflictEntry>>},
      {"git_read_conflict_file", read_conflict_file},
      {"git_resolve_file", resolve_file},
      {"git_resolve_side", resolve_side},
      {"git_resolve_delete", resolve_delete},
      {"git_merge_continue", merge_continue},
      {"git_merge_abort", root_only<void, g::git_merge_abort, none>},
  };
}

}  // namespace norvi
