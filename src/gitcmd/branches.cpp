/*
 * Reads and changes branches through the git library. The public calls taking a root open the
 * repository anew, so no state lives on between them, and raw library handles are put into owning
 * pointers once a call has succeeded. Creating a branch and both ways of switching end in
 * checkout_local_branch, which updates the files first and HEAD second. Where a failed lookup is
 * an expected answer, the library's stored error is cleared so that it can't be mistaken for the
 * cause of a later failure.
 */
#include "gitcmd/branches.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "gitcmd/commit.h"
#include "gitcmd/text_util.h"
#include "gitcmd/worktree_guard.h"

namespace gitcmd {
namespace {

// A name goes to the library as a C string, which ends at the first NUL: "main\0x" would be looked
// up as "main".
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The names of the repository's remotes that are valid UTF-8.
std::vector<std::string> remote_names(git_repository* repo) {
  std::vector<std::string> names;
  git_strarray list{};
  if (git_remote_list(&list, repo) < 0) {
    // Failing to list the remotes counts as having none, so upstream_commit then finds no commit
    // to compare with.
    clear_git_error();
    return names;
  }
  for (size_t i = 0; i < list.count; ++i)
    if (base::is_valid_utf8(list.strings[i])) names.emplace_back(list.strings[i]);
  git_strarray_dispose(&list);
  return names;
}

std::optional<git_oid> resolve_ref_id(git_repository* repo, const std::string& name) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, name.c_str()) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  return id;
}

// The commit the branch is compared with: its configured upstream when that names an
// existing remote and resolves, else origin's (or the only remote's) branch of the same name.
// Every failure on the way means "no such commit"; none is reported.
std::optional<git_oid> upstream_commit(git_repository* repo, const std::string& branch) {
  std::vector<std::string> remotes = remote_names(repo);
  OwnedBuf upstream;
  std::string local = "refs/heads/" + branch;
  if (git_branch_upstream_name(&upstream.buf, repo, local.c_str()) == 0) {
    std::string name(upstream.view());
    const std::string prefix = "refs/remotes/";
    if (base::is_valid_utf8(name) && name.rfind(prefix, 0) == 0) {
      std::string rest = name.substr(prefix.size());
      // The remote is the part before the first slash: "refs/remotes/origin/feature/x" leaves
      // "origin/feature/x", hence "origin".
      std::string remote = rest.substr(0, rest.find('/'));
      // An upstream that is configured but has no such ref locally doesn't end the search; control
      // falls through to the same-name branch below.
      if (std::find(remotes.begin(), remotes.end(), remote) != remotes.end())
        if (auto id = resolve_ref_id(repo, name)) return id;
    }
  } else {
    clear_git_error();
  }

  // With several remotes and no "origin" among them there is no telling which one is meant, so
  // none is picked.
  std::string chosen;
  if (std::find(remotes.begin(), remotes.end(), "origin") != remotes.end())
    chosen = "origin";
  else if (remotes.size() == 1)
    chosen = remotes.front();
  else
    return std::nullopt;
  return resolve_ref_id(repo, "refs/remotes/" + chosen + "/" + branch);
}

base::Result<ReferencePtr> lookup_branch(git_repository* repo, const std::string& name,
                                         git_branch_t type) {
  git_reference* ref = nullptr;
  // The empty text doesn't reach the user: callers put their own message in its place, ignore it,
  // or pass a name that an earlier lookup has already accepted.
  if (has_nul(name)) return base::Err("");
  int rc = git_branch_lookup(&ref, repo, name.c_str(), type);
  if (rc < 0) return git_err(rc);
  return ReferencePtr(ref);
}

// Undoes a branch creation after a later step failed. Its own failure is dropped, so the caller
// can report the first error.
void delete_branch_quietly(git_repository* repo, const std::string& name) {
  auto ref = lookup_branch(repo, name, GIT_BRANCH_LOCAL);
  if (ref.ok() && git_branch_delete(ref->get()) < 0) clear_git_error();
}

base::Result<CommitPtr> peel_to_commit(git_reference* ref) {
  git_object* obj = nullptr;
  int rc = git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT);
  if (rc < 0) return git_err(rc);
  // The cast holds because the peel was asked for a commit and fails for anything else. The peeled
  // object belongs to the caller, so CommitPtr takes it over.
  return CommitPtr(reinterpret_cast<::git_commit*>(obj));
}

}  // namespace

base::Result<GitBranchInfo> git_branch_info(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  if (!has_head(repo.get())) return base::Err("repository has no commits");
  git_reference* head_raw = nullptr;
  int rc = git_repository_head(&head_raw, repo.get());
  if (rc < 0) return git_err(rc);
  ReferencePtr head(head_raw);

  GitBranchInfo info;
  int detached = git_repository_head_detached(repo.get());
  if (detached < 0) clear_git_error();
  // This must come before the shorthand is read, which for a detached HEAD is "HEAD" and would
  // pass for a branch name. A negative result, a failed check, is treated as not detached.
  if (detached == 1) {
    info.detached = true;
    return info;
  }
  std::string branch = git_reference_shorthand(head.get());
  if (!base::is_valid_utf8(branch)) {
    info.has_upstream = true;
    return info;
  }
  info.branch = branch;
  if (auto upstream = upstream_commit(repo.get(), branch)) {
    info.has_upstream = true;
    if (auto local = resolve_ref_id(repo.get(), git_reference_name(head.get()))) {
      size_t ahead = 0, behind = 0;
      // Counts the commits that one side has and the other lacks: two unpushed local commits and
      // one fetched but unmerged give ahead 2, behind 1. If counting fails, the upstream is still
      // reported.
      if (git_graph_ahead_behind(&ahead, &behind, repo.get(), &*local, &*upstream) == 0) {
        info.ahead = ahead;
        info.behind = behind;
      } else {
        clear_git_error();
      }
    }
  }
  return info;
}

base::Result<std::vector<GitBranchEntry>> git_list_branches(const std::string& root) {
  BASE_TRY(repo, open_repo_required(root));
  std::vector<GitBranchEntry> local, remote;
  if (!has_head(repo.get())) return local;

  git_branch_iterator* it_raw = nullptr;
  int rc = git_branch_iterator_new(&it_raw, repo.get(), GIT_BRANCH_ALL);
  if (rc < 0) return git_err(rc);
  BranchIteratorPtr it(it_raw);
  for (;;) {
    git_reference* ref_raw = nullptr;
    git_branch_t type;
    rc = git_branch_next(&ref_raw, &type, it.get());
    // The end of the list is itself a negative code, so it has to be tested before the general
    // error check.
    if (rc == GIT_ITEROVER) {
      clear_git_error();
      break;
    }
    if (rc < 0) return git_err(rc);
    ReferencePtr ref(ref_raw);
    const char* name_raw = nullptr;
    rc = git_branch_name(&name_raw, ref.get());
    if (rc < 0) return git_err(rc);
    std::string name = name_raw;
    if (!base::is_valid_utf8(name)) continue;
    bool is_remote = type == GIT_BRANCH_REMOTE;
    // The length test keeps size() - 5 from wrapping around on short names. A local branch whose
    // name ends in "/HEAD" stays in the list.
    if (is_remote && name.size() >= 5 && name.compare(name.size() - 5, 5, "/HEAD") == 0) continue;
    GitBranchEntry entry;
    entry.name = name;
    // Comparing with 1 makes an error code count as "not the current branch".
    entry.is_head = git_branch_is_head(ref.get()) == 1;
    entry.is_remote = is_remote;
    (is_remote ? remote : local).push_back(std::move(entry));
  }
  // Byte order puts capitals first: "Zeta" comes before "alpha".
  auto by_name = [](const GitBranchEntry& a, const GitBranchEntry& b) { return a.name < b.name; };
  std::stable_sort(local.begin(), local.end(), by_name);
  std::stable_sort(remote.begin(), remote.end(), by_name);
  local.insert(local.end(), std::make_move_iterator(remote.begin()),
               std::make_move_iterator(remote.end()));
  return local;
}

base::Status checkout_local_branch(git_repository* repo, const std::string& name) {
  auto branch = lookup_branch(repo, name, GIT_BRANCH_LOCAL);
  if (!branch) {
    clear_git_error();
    return base::Err("branch '" + name + "' not found");
  }
  BASE_TRY(commit, peel_to_commit(branch->get()));
  const std::string overwritten = "Can't switch to '" + name +
                                  "': your uncommitted changes would be overwritten. Commit them first (or "
                                  "run `git stash` in the terminal).";
  {
    // The library would write the branch's files through a folder replaced by a link; the git
    // program refuses such a switch as one that would overwrite an untracked file.
    git_tree* raw_target = nullptr;
    if (int rc = git_commit_tree(&raw_target, commit.get()); rc < 0) return git_err(rc);
    TreePtr target(raw_target);
    BASE_TRY(baseline, head_tree_or_none(repo));
    BASE_TRY(paths, tree_change_paths(repo, baseline.get(), target.get()));
    if (!links_in_the_way(repo, target.get(), paths, baseline.get()).empty()) return base::Err(overwritten);
  }

  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  // The safe strategy compares the work tree with HEAD's tree and refuses to overwrite what
  // differs. HEAD must therefore still name the old branch here; if it moved first, the old
  // branch's unchanged files would look like local edits.
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  int rc = git_checkout_tree(repo, reinterpret_cast<git_object*>(commit.get()), &opts);
  if (rc < 0) {
    std::string text = git_error_text(rc);
    // The library's message is matched by its wording, lowercased first, to tell local changes in
    // the way from other failures, whose text is passed on.
    if (contains_any(ascii_lower(text), {"conflict", "would be overwritten", "prevent"}))
      return base::Err(overwritten);
    return base::Err(text);
  }
  // HEAD needs the full name, "refs/heads/...", to be attached to the branch rather than detached
  // at its commit.
  std::string full = git_reference_name(branch->get());
  if (!base::is_valid_utf8(full)) return base::Err("invalid branch reference");
  rc = git_repository_set_head(repo, full.c_str());
  if (rc < 0) return git_err(rc);
  return {};
}

base::Result<std::string> git_create_branch(const std::string& root, const std::string& name) {
  BASE_TRY(repo, open_repo_required(root));
  if (!has_head(repo.get()))
    return base::Err(
        "this repository has no commits yet — commit something first, then create a branch");
  std::string trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) return base::Err("branch name is empty");
  int valid = 0;
  std::string full = "refs/heads/" + trimmed;
  // The NUL test runs first, since the library would check just the part before it. A negative
  // return means the check failed, while valid == 0 means a refused name such as "a..b".
  if (has_nul(trimmed) || git_reference_name_is_valid(&valid, full.c_str()) < 0 || !valid) {
    clear_git_error();
    return base::Err("'" + trimmed +
                     "' is not a valid branch name (avoid spaces, '..', '~', '^', ':', '?', '*', "
                     "'[')");
  }
  BASE_TRY(commit, head_commit(repo.get()));
  git_reference* created = nullptr;
  // The final 0 means no force: an existing branch is not moved but reported as GIT_EEXISTS.
  int rc = git_branch_create(&created, repo.get(), trimmed.c_str(), commit.get(), 0);
  if (rc == GIT_EEXISTS) {
    clear_git_error();
    return base::Err("branch '" + trimmed + "' already exists — pick another name or switch to it");
  }
  if (rc < 0) return git_err(rc);
  ReferencePtr keep(created);
  // The new branch points at HEAD's own commit, so both trees are equal and uncommitted edits
  // carry over.
  BASE_CHECK(checkout_local_branch(repo.get(), trimmed));
  return trimmed;
}

base::Status git_checkout_branch(const std::string& root, const std::string& name) {
  BASE_TRY(repo, open_repo_required(root));
  return checkout_local_branch(repo.get(), trim_unicode_white_space(name));
}

base::Status git_checkout_remote_branch(const std::string& root, const std::string& name) {
  BASE_TRY(repo, open_repo_required(root));
  std::string full = trim_unicode_white_space(name);
  size_t slash = full.find('/');
  // Refuses "main" (no slash) and "origin/" (nothing after it). The cut is at the first slash, so
  // "origin/feature/x" gives the local name "feature/x".
  if (slash == std::string::npos || slash + 1 == full.size())
    return base::Err("'" + full + "' doesn't look like a remote branch (expected e.g. 'origin/main')");
  std::string local = full.substr(slash + 1);

  // An existing local branch is switched to as it stands; neither its commit nor its upstream is
  // changed to match the remote one.
  if (lookup_branch(repo.get(), local, GIT_BRANCH_LOCAL).ok())
    return checkout_local_branch(repo.get(), local);
  clear_git_error();

  auto remote = lookup_branch(repo.get(), full, GIT_BRANCH_REMOTE);
  if (!remote) {
    clear_git_error();
    return base::Err("remote branch '" + full + "' not found — Fetch first to refresh the list");
  }
  BASE_TRY(commit, peel_to_commit(remote->get()));
  git_reference* created_raw = nullptr;
  int rc = git_branch_create(&created_raw, repo.get(), local.c_str(), commit.get(), 0);
  if (rc < 0) return git_err(rc);
  ReferencePtr created(created_raw);
  BASE_TRY(branch, lookup_branch(repo.get(), local, GIT_BRANCH_LOCAL));
  rc = git_branch_set_upstream(branch.get(), full.c_str());
  if (rc < 0) {
    // The text is taken before the cleanup, whose own library calls may replace or clear the
    // stored error.
    std::string text = git_error_text(rc);
    delete_branch_quietly(repo.get(), local);
    return base::Err("could not set upstream for '" + local + "': " + text);
  }
  auto switched = checkout_local_branch(repo.get(), local);
  // Reached only when this call created the branch, as an existing one has returned above, so no
  // earlier branch of the user's is deleted here.
  if (!switched) delete_branch_quietly(repo.get(), local);
  return switched;
}

}  // namespace gitcmd
