// The records every git command replies with. `to_json()` writes the keys in their fixed
// order; an optional field without a value writes no key, a nullable field writes null.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gitcmd {

using Json = nlohmann::ordered_json;

struct GitFileStatus {
  std::string path;
  std::optional<std::string> staged;
  std::optional<std::string> unstaged;
  std::optional<std::string> old_path;
  Json to_json() const;
};

struct GitStatus {
  std::vector<GitFileStatus> files;
  bool not_a_repo = false;
  bool empty_repo = false;
  Json to_json() const;
};

struct GitDiffEntry {
  std::string path;
  std::string status;
  uint64_t additions = 0;
  uint64_t deletions = 0;
  // The lines could not be counted (a version the repository does not hold, as in a partial
  // clone): the counts are no figure to show.
  bool counts_unknown = false;
  std::optional<std::string> old_path;
  Json to_json() const;
};

struct GitDiffSummary {
  std::vector<GitDiffEntry> staged;
  std::vector<GitDiffEntry> unstaged;
  Json to_json() const;
};

struct GitDiffCommits {
  std::string from_sha;
  std::string to_sha;
  std::vector<GitDiffEntry> files;
  Json to_json() const;
};

struct GitDiffFile {
  std::string path;
  std::string status;
  std::string original;
  std::string modified;
  bool is_binary = false;
  std::optional<std::string> old_path;
  // The two versions, as git compares them, differ in their line breaks where a view of lines
  // cannot show it (a whole file turned from CRLF to LF, say).
  bool line_endings_changed = false;
  // A side's bytes are not UTF-8: its text holds U+FFFD where they did not decode (a valid
  // UTF-8 file may hold U+FFFD itself; only the bytes tell).
  bool not_utf8 = false;
  // The old and new file mode when the change alters it (the executable bit): a change no view
  // of lines shows.
  std::optional<std::pair<uint32_t, uint32_t>> modes;
  // The staged view only: the id and mode of the index entry, so a caller can tell any later
  // restaging apart, a binary file's included (whose texts are never read).
  std::optional<std::string> staged_blob;
  uint32_t staged_mode = 0;
  Json to_json() const;
};

struct GitLogEntry {
  std::string sha;
  std::string short_sha;
  std::string message;
  std::string summary;
  std::string author;
  int64_t time = 0;
  uint64_t parent_count = 0;
  bool is_merge = false;
  uint64_t files_changed = 0;
  uint64_t additions = 0;
  uint64_t deletions = 0;
  bool counts_unknown = false;  // some file's lines could not be counted
  Json to_json() const;
};

struct GitShowCommit {
  std::string sha;
  std::string short_sha;
  std::string message;
  std::string author;
  int64_t time = 0;
  uint64_t parent_count = 0;
  bool is_merge = false;
  std::vector<GitDiffEntry> files;
  Json to_json() const;
};

struct GitBranchEntry {
  std::string name;
  bool is_head = false;
  bool is_remote = false;
  Json to_json() const;
};

struct GitBranchInfo {
  std::optional<std::string> branch;  // null when detached or not valid UTF-8
  bool detached = false;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  bool has_upstream = false;
  Json to_json() const;
};

struct GitConflictEntry {
  std::string path;
  std::optional<std::string> base;
  std::optional<std::string> ours;
  std::optional<std::string> theirs;
  std::string conflict_type;  // "content" or "modify-delete"
  bool binary = false;
  size_t marker_size = 7;  // the length of git's conflict markers in this file
  Json to_json() const;
};

struct GitMergeInProgress {
  bool in_progress = false;
  std::optional<std::string> operation;       // null when none
  std::optional<std::string> source_branch;   // null when none
  std::optional<std::string> source_summary;  // null when none
  // The commit the operation brings in (MERGE_HEAD's first, CHERRY_PICK_HEAD, REVERT_HEAD,
  // REBASE_HEAD): what tells one operation from the next of the same kind; null when unknown.
  std::optional<std::string> source_commit;
  // HEAD's commit: the side the operation's conflicts were made against. It stays put while they
  // wait, so the same commit brought in again after a commit of one's own is another operation.
  // Null when HEAD is unborn.
  std::optional<std::string> head_commit;
  // Which run of the operation this is: the identity and time of the state file the run wrote
  // (MERGE_HEAD, CHERRY_PICK_HEAD, REVERT_HEAD, REBASE_HEAD). The same merge started again after
  // an abort names the same commits, but writes that file anew. Null when it cannot be read.
  std::optional<std::string> operation_stamp;
  Json to_json() const;
};

struct GitOpResult {
  bool ok = false;
  std::string message;
  Json to_json() const;
};

// A JSON array of records, in list order.
template <class T>
Json list_to_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(item.to_json());
  return out;
}

// The pretty form for the assistant's tools: two-space indent, "key": value, [] for empty
// lists; invalid UTF-8 replaced.
std::string to_pretty_text(const Json& value);

// The letter of a diff's change kind: added "A", deleted "D", modified "M", renamed "R",
// conflicted "C", every other kind "M".
std::string delta_letter(git_delta_t status);

}  // namespace gitcmd
