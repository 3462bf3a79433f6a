#include "gitcmd/log.h"

#include <errno.h>
#include <iconv.h>

#include <cctype>
#include <optional>
#include <string_view>

#include "base/utf8.h"
#include "gitcmd/commit.h"
#include "gitcmd/diff.h"
#include "gitcmd/history.h"
#include "gitcmd/history/line_counts.h"
#include "gitcmd/repo.h"

namespace gitcmd {

namespace {

// An encoding name as commits carry it; anything else is not handed to the converter.
bool plain_encoding_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  return true;
}

bool names_utf8(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "utf-8" || lower == "utf8";
}

// `text` converted from `encoding` to UTF-8; nullopt when the encoding is unknown or the text
// is not valid in it.
std::optional<std::string> convert_to_utf8(std::string_view text, const char* encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string in(text);
  char* src = in.data();
  size_t left = in.size();
  char buf[4096];
  bool ok = true;
  // Each round converts what fits in the buffer; the last one flushes a stateful encoding.
  for (bool flushing = false;;) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &room) : iconv(cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;
      break;
    }
    if (flushing) break;
    flushing = true;
  }
  iconv_close(cd);
  if (!ok || !base::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// A commit's text as the git program shows it: converted from the commit's `encoding` header
// when it names another encoding, else taken as UTF-8; bytes that still are not UTF-8 become
// U+FFFD, so that a message is never lost for one bad byte.
std::string commit_text(const char* text, const char* encoding) {
  if (!text) return "";
  std::string_view raw(text);
  if (encoding && !names_utf8(encoding) && plain_encoding_name(encoding))
    if (auto converted = convert_to_utf8(raw, encoding)) return *converted;
  return base::lossy_utf8(raw);
}

// The fields GitLogEntry and GitShowCommit share.
template <class Record>
void fill_common(Record& out, git_repository* repo, const ::git_commit* commit) {
  out.sha = oid_text(*git_commit_id(commit));
  out.short_sha = short_sha_of(out.sha);
  const char* encoding = git_commit_message_encoding(commit);
  out.message = commit_text(git_commit_message(commit), encoding);
  const git_signature* author = git_commit_author(commit);
  // The header names the encoding of the whole commit, its author line included.
  out.author = commit_text(author ? author->name : nullptr, encoding);
  out.time = static_cast<int64_t>(git_commit_time(commit));
  out.parent_count = parents_as_git_sees(repo, commit);
  out.is_merge = out.parent_count > 1;
}

// The entry of a commit, its counts made here when the page's count left it to the library.
GitLogEntry log_entry(git_repository* repo, ::git_commit* commit, bool boundary,
                      const std::optional<history::LineCounts>& counted) {
  GitLogEntry entry;
  fill_common(entry, repo, commit);
  entry.summary = commit_text(git_commit_summary(commit), git_commit_message_encoding(commit));
  if (counted) {
    entry.files_changed = counted->files;
    entry.additions = counted->additions;
    entry.deletions = counted->deletions;
    return entry;
  }
  DiffPtr diff;
  if (boundary) {
    // A commit of a shallow clone's boundary has no parents there: the git program shows its
    // whole tree as added, whether or not a parent's objects happen to be present.
    git_tree* tree = nullptr;
    git_diff* raw = nullptr;
    if (git_commit_tree(&tree, commit) == 0) {
      TreePtr owned(tree);
      if (git_diff_tree_to_tree(&raw, repo, nullptr, tree, nullptr) == 0) diff.reset(raw);
    }
    if (!diff) clear_git_error();
  } else {
    diff = commit_vs_parent_diff(repo, commit);
  }
  if (diff) {
    for (const GitDiffEntry& file : collect_diff_entries(diff.get())) {
      ++entry.files_changed;
      entry.additions += file.additions;
      entry.deletions += file.deletions;
      entry.counts_unknown = entry.counts_unknown || file.counts_unknown;
    }
  } else {
    entry.counts_unknown = true;
  }
  return entry;
}

// HEAD's commit id; nullopt when HEAD does not resolve; an error when it names no commit.
base::Result<std::optional<git_oid>> head_id(git_repository* repo) {
  if (!has_head(repo)) return std::optional<git_oid>();
  git_oid id;
  if (int rc = git_reference_name_to_id(&id, repo, "HEAD"); rc < 0) return git_err(rc);
  git_object* raw = nullptr;
  if (int rc = git_object_lookup(&raw, repo, &id, GIT_OBJECT_ANY); rc < 0) return git_err(rc);
  ObjectPtr object(raw);
  git_object* peeled = nullptr;
  if (int rc = git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT); rc < 0) return git_err(rc);
  ObjectPtr commit(peeled);
  return std::optional<git_oid>(*git_object_id(peeled));
}

}  // namespace

// Commits past a page whose order is checked with it (one look-up each, no diff).
constexpr uint64_t kCheckedBeyondPage = 256;

base::Result<std::vector<GitLogEntry>> git_log(const std::string& root, uint64_t offset, uint64_t limit) {
  BASE_TRY(repo, open_repo_required(root));
  git_repository* r = repo.get();
  std::vector<GitLogEntry> entries;
  BASE_TRY(head, head_id(r));
  if (!head) return entries;

  const uint64_t effective = limit == 0 ? 50 : std::min<uint64_t>(limit, 200);
  std::vector<CommitPtr> commits;
  std::vector<history::CountRequest> requests;
  // The library's walk gives the commits newest commit time first. An order that does not came
  // from a commit-graph whose times disagree with the commits themselves (the git program
  // believes such a graph, the library never reads one): the history is then ordered again from
  // the commits, and that order is the one kept. The check reaches from the commit before the
  // page to a stretch beyond it, so that a commit the graph dates too old is caught before the
  // pages it belongs to are served.
  for (bool from_graph : {true, false}) {
    HistoryOptions options;
    options.use_commit_graph = from_graph;
    if (!from_graph) forget_history_orders(false);
    std::shared_ptr<HistoryOrder> order = history_order(r, *head, options);
    commits.clear();
    requests.clear();
    std::optional<int64_t> previous;
    bool in_order = true;
    uint64_t checked_beyond = 0;
    for (uint64_t k = offset > 0 ? offset - 1 : 0;; ++k) {
      const bool page_full = commits.size() >= effective;
      if (page_full && (!from_graph || checked_beyond >= kCheckedBeyondPage)) break;
      std::optional<git_oid> id = order->at(k);
      if (!id) break;
      ::git_commit* commit = nullptr;
      if (git_commit_lookup(&commit, r, &*id) < 0) {
        clear_git_error();
        continue;
      }
      CommitPtr owned(commit);
      const int64_t time = static_cast<int64_t>(git_commit_time(commit));
      if (from_graph && previous && time > *previous) {
        in_order = false;
        break;
      }
      previous = time;
      if (page_full) {
        ++checked_beyond;
      } else if (k >= offset) {
        commits.push_back(std::move(owned));
        requests.push_back({*id, order->shallow().count(*id) > 0});
      }
    }
    if (in_order) break;
  }
  // The counts are the page's cost: made on several threads, each commit's own.
  std::vector<std::optional<history::LineCounts>> counts = history::count_commit_lines(r, requests);
  for (size_t i = 0; i < commits.size(); ++i)
    entries.push_back(log_entry(r, commits[i].get(), requests[i].boundary, counts[i]));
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
  fill_common(out, r, commit.get());
  if (out.parent_count <= 1) {
    if (DiffPtr diff = commit_vs_parent_diff(r, commit.get())) out.files = collect_diff_entries(diff.get());
  }
  return out;
}

}  // namespace gitcmd
