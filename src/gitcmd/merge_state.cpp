/*
 * Reads the files git leaves in its folder during an unfinished operation to describe that
 * operation, and concludes or aborts a plain merge. For the report, operation_of turns the
 * library's state number into file names, and the look-ups on those files each fail on their own,
 * leaving just their field unset. Concluding a merge runs its checks first, then writes the tree,
 * the commit and last the cleanup, so a refusal leaves the merge as it was. Aborting follows the
 * same order: links out of the way, hard reset, cleanup.
 */
#include "gitcmd/merge_state.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/utf8.h"
#include "gitcmd/commit.h"
#include "gitcmd/conflict_markers.h"
#include "gitcmd/text_util.h"
#include "gitcmd/worktree_guard.h"

namespace gitcmd {
namespace {

// A file of the git folder as UTF-8 text; nullopt when it cannot be read or is not UTF-8.
std::optional<std::string> read_git_file(git_repository* repo, const std::string& name) {
  // The library's folder path ends in a slash, so the name is appended directly; it may hold a
  // subfolder, as in "rebase-merge/head-name".
  std::ifstream in(std::string(git_repository_path(repo)) + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  // An empty file gives "" and not nullopt: copying no characters marks only `buf` as failed, and
  // that flag is not looked at.
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buf.str();
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The pointers refer to string literals, so the struct can be copied and returned freely.
struct OperationInfo {
  const char* operation = nullptr;    // null: nothing unfinished
  const char* head_file = nullptr;    // the file naming the commit brought in, for its summary
  const char* commit_file = nullptr;  // the file naming the commit brought in, for its id
};

// Bisect and the mailbox states fall to the default and so count as nothing unfinished. A rebase
// has no head_file, which leaves its summary unset, while its id still comes from REBASE_HEAD.
OperationInfo operation_of(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_MERGE: return {"merge", "MERGE_HEAD", "MERGE_HEAD"};
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return {"revert", "REVERT_HEAD", "REVERT_HEAD"};
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      return {"cherry-pick", "CHERRY_PICK_HEAD", "CHERRY_PICK_HEAD"};
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return {"rebase", nullptr, "REBASE_HEAD"};
    default: return {};
  }
}

// Only the refusal in git_merge_abort uses these names. It has dealt with the plain merge and the
// idle state before, so "None" stands for a state number not listed here.
const char* state_name(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_REVERT: return "Revert";
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "RevertSequence";
    case GIT_REPOSITORY_STATE_CHERRYPICK: return "CherryPick";
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "CherryPickSequence";
    case GIT_REPOSITORY_STATE_BISECT: return "Bisect";
    case GIT_REPOSITORY_STATE_REBASE: return "Rebase";
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE: return "RebaseInteractive";
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "RebaseMerge";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return "ApplyMailbox";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: return "ApplyMailboxOrRebase";
    default: return "None";
  }
}

// Tries the folder of the merge-based rebase first, then that of the patch-based one.
// "refs/heads/topic" becomes "topic"; a text without that prefix is returned trimmed but whole, so
// the result need not be a branch name.
std::optional<std::string> rebased_branch(git_repository* repo) {
  auto text = read_git_file(repo, "rebase-merge/head-name");
  if (!text) text = read_git_file(repo, "rebase-apply/head-name");
  if (!text) return std::nullopt;
  std::string name = trim_unicode_white_space(*text);
  const std::string prefix = "refs/heads/";
  if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
  return name;
}

// Resolves the file like a reference, then reads the first line of that commit's message. Failures
// clear the library's stored error, because nullopt is all the caller gets to see.
std::optional<std::string> head_file_summary(git_repository* repo, const char* head_file) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, head_file) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  ::git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &id) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  CommitPtr commit(raw);
  const char* summary = git_commit_summary(commit.get());
  if (!summary || !base::is_valid_utf8(summary)) {
    clear_git_error();
    return std::nullopt;
  }
  // The summary belongs to the commit, which is freed on return, so it has to be copied here.
  return std::string(summary);
}

// The commit id a file of the git folder names (its first line for MERGE_HEAD); nullopt when
// the file is missing or names no commit id.
std::optional<std::string> commit_named_by(git_repository* repo, const char* file) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, file) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  return oid_text(id);
}

// The state file's inode and modification time to the nanosecond: a file written anew by another
// run differs in one of them even when the file system hands the same inode out again.
std::optional<std::string> state_file_stamp(git_repository* repo, const char* file) {
  struct stat st;
  if (::stat((std::string(git_repository_path(repo)) + file).c_str(), &st) != 0) return std::nullopt;
  // The change time is part of the stamp too, since it moves even when a program sets the
  // modification time back. Nanoseconds are not padded (5 ns after second 100 reads "100.5"), so
  // stamps can be compared for equality but not sorted.
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// Walks the local branches and returns the first whose target is `id`; when several point there,
// the iterator's order decides.
std::optional<std::string> branch_at(git_repository* repo, const git_oid& id) {
  git_branch_iterator* raw = nullptr;
  if (git_branch_iterator_new(&raw, repo, GIT_BRANCH_LOCAL) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  BranchIteratorPtr it(raw);
  for (;;) {
    git_reference* ref_raw = nullptr;
    git_branch_t type;
    // The end of the list is a negative code as well, so this one exit covers both "no such
    // branch" and a failed read.
    if (git_branch_next(&ref_raw, &type, it.get()) < 0) {
      clear_git_error();
      return std::nullopt;
    }
    ReferencePtr ref(ref_raw);
    const git_oid* target = git_reference_target(ref.get());
    // A symbolic reference has no direct target and is passed over.
    if (!target || !git_oid_equal(target, &id)) continue;
    const char* name = nullptr;
    if (git_branch_name(&name, ref.get()) < 0) {
      clear_git_error();
      continue;
    }
    if (base::is_valid_utf8(name)) return std::string(name);
  }
}

}  // namespace

std::optional<std::string> merge_source_branch(git_repository* repo) {
  if (auto msg = read_git_file(repo, "MERGE_MSG")) {
    // Without a line break, find gives npos and substr takes the whole text.
    std::string line = msg->substr(0, msg->find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim_unicode_white_space(line);
    const std::string lead = "Merge branch '";
    // "Merge branch 'topic' into main" gives "topic". "Merge branches 'a' and 'b'" lacks this
    // exact lead, so it goes on to the search by commit id.
    if (line.rfind(lead, 0) == 0) {
      std::string rest = line.substr(lead.size());
      std::string name = rest.substr(0, rest.find('\''));
      if (!name.empty()) return name;
    }
  }
  auto ids = merge_head_oids(repo);
  if (!ids || ids->empty()) return std::nullopt;
  return branch_at(repo, ids->front());
}

base::Result<std::vector<git_oid>> merge_head_oids(git_repository* repo) {
  auto text = read_git_file(repo, "MERGE_HEAD");
  if (!text) return base::Err("no merge in progress — nothing to continue");
  std::vector<git_oid> ids;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim_unicode_white_space(line);
    // Blank lines are skipped, so an empty file gives an empty list rather than an error; callers
    // must check before taking the first id.
    if (line.empty()) continue;
    git_oid id;
    if (int rc = git_oid_fromstrn(&id, line.data(), line.size()); rc < 0) return git_err(rc);
    ids.push_back(id);
  }
  return ids;
}

base::Result<GitMergeInProgress> git_merge_in_progress(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  GitMergeInProgress out;
  int state = git_repository_state(repo.get());
  OperationInfo op = operation_of(state);
  if (!op.operation) return out;
  out.in_progress = true;
  out.operation = op.operation;
  // Only a merge and a rebase have a source branch; a revert or cherry-pick leaves it unset.
  if (state == GIT_REPOSITORY_STATE_MERGE) out.source_branch = merge_source_branch(repo.get());
  if (std::string(op.operation) == "rebase") out.source_branch = rebased_branch(repo.get());
  if (op.head_file) out.source_summary = head_file_summary(repo.get(), op.head_file);
  if (op.commit_file) out.source_commit = commit_named_by(repo.get(), op.commit_file);
  out.head_commit = commit_named_by(repo.get(), "HEAD");
  if (op.commit_file) out.operation_stamp = state_file_stamp(repo.get(), op.commit_file);
  return out;
}

base::Result<std::string> git_merge_continue(const std::string& root, const std::string& message,
                                             bool allow_markers) {
  BASE_TRY(repo, open_repo_required(root));
  git_repository* r = repo.get();
  if (git_repository_state(r) != GIT_REPOSITORY_STATE_MERGE)
    return base::Err("no merge in progress — nothing to continue");
  BASE_TRY(index, open_index(r));
  // A tree cannot be written from an index with conflicted entries, so this is asked early and
  // answered with a message the user can act on.
  if (git_index_has_conflicts(index.get()))
    return base::Err("there are still unresolved conflicts — resolve every conflicted file first");
  BASE_TRY(ids, merge_head_oids(r));
  // Staging from a terminal bypasses the checks of the resolving commands: look again.
  if (!allow_markers) {
    BASE_TRY(marked, staged_file_with_markers(r, index.get(), ids));
    if (marked) return base::Err("can't finish the merge: " + conflict_markers_refusal(*marked));
  }
  // Owns the merged commits while `parents` holds bare pointers to them, so it must outlive the
  // commit call. Looking them all up here also means a missing commit stops the merge before
  // anything is written.
  std::vector<CommitPtr> merged;
  for (const git_oid& id : ids) {
    ::git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, r, &id); rc < 0) return git_err(rc);
    merged.emplace_back(raw);
  }
  BASE_TRY(head, head_commit(r));

  // The message is handed over as a C string, which would end at the first NUL.
  if (message.find('\0') != std::string::npos) return base::Err("commit message contains a NUL byte");
  std::string text = trim_unicode_white_space(message);
  if (text.empty()) {
    auto source = merge_source_branch(r);
    if (source)
      text = "Merge branch '" + *source + "'";
    else if (!ids.empty())
      text = "Merge commit '" + short_sha_of(oid_text(ids.front())) + "'";
    else
      text = "Merge commit";
  }

  // HEAD's commit must come first: it is the parent that the history's line counts compare with,
  // and the library expects it to be the tip of the branch being moved.
  std::vector<const ::git_commit*> parents = {head.get()};
  for (auto& c : merged) parents.push_back(c.get());

  // Fails when no user name or email is configured, and does so before the tree is written.
  git_signature* sig_raw = nullptr;
  if (int rc = git_signature_default(&sig_raw, r); rc < 0) return git_err(rc);
  SignaturePtr sig(sig_raw);

  git_oid tree_id;
  if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return git_err(rc);
  git_tree* tree_raw = nullptr;
  if (int rc = git_tree_lookup(&tree_raw, r, &tree_id); rc < 0) return git_err(rc);
  TreePtr tree(tree_raw);

  git_oid commit_id;
  // Naming "HEAD" moves the current branch to the new commit. One signature serves as author and
  // committer, and the null encoding means UTF-8.
  if (int rc = git_commit_create(&commit_id, r, "HEAD", sig.get(), sig.get(), nullptr,
                                 text.c_str(), tree.get(), parents.size(), parents.data());
      rc < 0)
    return git_err(rc);
  // Has to follow the commit: it deletes MERGE_HEAD, and after a failed commit that list of
  // parents is still needed for another try.
  if (int rc = git_repository_state_cleanup(r); rc < 0) return git_err(rc);
  return oid_text(commit_id);
}

base::Status git_merge_abort(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  int state = git_repository_state(repo.get());
  if (state == GIT_REPOSITORY_STATE_NONE)
    return base::Err("no merge in progress — nothing to abort");
  if (state != GIT_REPOSITORY_STATE_MERGE)
    return base::Err(std::string("a ") + state_name(state) +
                     " is in progress — finish or abort it in the integrated terminal (e.g. `git "
                     "rebase --abort` / `git cherry-pick --abort`)");
  BASE_TRY(head, head_commit(repo.get()));
  {
    // The library's hard reset writes through a folder or file replaced by a link; the git
    // program removes the link and writes a real folder or file instead.
    BASE_TRY(tree, head_tree(repo.get()));
    // An error in any of these steps returns before the reset, with the merge files still in
    // place.
    BASE_TRY(paths, reset_change_paths(repo.get(), tree.get()));
    BASE_CHECK(remove_links_in_the_way(repo.get(), tree.get(), paths));
  }
  if (int rc = git_reset(repo.get(), reinterpret_cast<git_object*>(head.get()), GIT_RESET_HARD,
                         nullptr);
      rc < 0)
    return git_err(rc);
  // Reached only after the reset succeeded; a failed one returns above and skips this cleanup.
  if (int rc = git_repository_state_cleanup(repo.get()); rc < 0) return git_err(rc);
  return {};
}

}  // namespace gitcmd
