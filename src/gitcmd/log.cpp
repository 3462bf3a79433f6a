#include "gitcmd/log.h"

#include "base/utf8.h"
#include "gitcmd/commit.h"
#include "gitcmd/diff.h"
#include "gitcmd/repo.h"

namespace gitcmd {

namespace {

std::string valid_or_empty(const char* text) {
  if (!text || !base::is_valid_utf8(text)) return "";
  return text;
}

// The fields GitLogEntry and GitShowCommit share.
template <class Record>
void fill_common(Record& out, const ::git_commit* commit) {
  out.sha = oid_text(*git_commit_id(commit));
  out.short_sha = short_sha_of(out.sha);
  out.message = valid_or_empty(git_commit_message(commit));
  const git_signature* author = git_commit_author(commit);
  out.author = valid_or_empty(author ? author->name : nullptr);
  out.time = static_cast<int64_t>(git_commit_time(commit));
  out.parent_count = git_commit_parentcount(commit);
  out.is_merge = out.parent_count > 1;
}

GitLogEntry log_entry(git_repository* repo, ::git_commit* commit) {
  GitLogEntry entry;
  fill_common(entry, commit);
  entry.summary = valid_or_empty(git_commit_summary(commit));
  if (DiffPtr diff = commit_vs_parent_diff(repo, commit)) {
    for (const GitDiffEntry& file : collect_diff_entries(diff.get())) {
      ++entry.files_changed;
      entry.additions += file.additions;
      entry.deletions += file.deletions;
    }
  }
  return entry;
}

// The next id of the walk, passing over items the walk reports as errors; false at the end.
bool next_id(git_revwalk* walk, git_oid& id) {
  for (;;) {
    int rc = git_revwalk_next(&id, walk);
    if (rc == 0) return true;
    clear_git_error();
    if (rc == GIT_ITEROVER) return false;
  }
}

}  // namespace

base::Result<std::vector<GitLogEntry>> git_log(const std::string& root, uint64_t offset, uint64_t limit) {
  BASE_TRY(repo, open_repo_required(root));
  git_repository* r = repo.get();
  std::vector<GitLogEntry> entries;
  if (!has_head(r)) return entries;

  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, r); rc < 0) return git_err(rc);
  RevwalkPtr walk(raw);
  if (int rc = git_revwalk_push_head(walk.get()); rc < 0) return git_err(rc);
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TIME) < 0) clear_git_error();

  const uint64_t effective = limit == 0 ? 50 : std::min<uint64_t>(limit, 200);
  git_oid id;
  for (uint64_t skipped = 0; skipped < offset; ++skipped)
    if (!next_id(walk.get(), id)) return entries;
  while (next_id(walk.get(), id)) {
    if (entries.size() >= effective) break;
    ::git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, r, &id) < 0) {
      clear_git_error();
      continue;
    }
    CommitPtr owned(commit);
    entries.push_back(log_entry(r, commit));
  }
  return entries;
}

base::Result<GitShowCommit> git_show(const std::string& root, const std::string& sha) {
  BASE_TRY(repo, open_repo_required(root));
  git_repository* r = repo.get();
  std::string revision = trim_unicode_white_space(sha);
  if (revision.empty()) return base::Err("invalid commit sha");
  git_object* raw_object = nullptr;
  // A NUL would cut the revision text short and name another commit.
  if (revision.find('\0') != std::string::npos) return base::Err("commit not found");
  if (git_revparse_single(&raw_object, r, revision.c_str()) < 0) {
    clear_git_error();
    return base::Err("commit not found");
  }
  ObjectPtr object(raw_object);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) < 0) {
    clear_git_error();
    return base::Err("not a commit");
  }
  CommitPtr commit(reinterpret_cast<::git_commit*>(peeled));

  GitShowCommit out;
  fill_common(out, commit.get());
  if (out.parent_count <= 1) {
    if (DiffPtr diff = commit_vs_parent_diff(r, commit.get())) out.files = collect_diff_entries(diff.get());
  }
  return out;
}

}  // namespace gitcmd
