/*
 * Turns the git records into the JSON replies and holds two small text helpers. Each `to_json`
 * fills an ordered object key by key, so the order of the assignments is the order of the keys in
 * the reply. Records that hold lists pass them to `list_to_json`, which calls `to_json` on every
 * element and keeps their order. File paths go through `base::path_text`; other strings are put in
 * as they are, so bytes that are not UTF-8 matter only when the value is dumped.
 */
#include "gitcmd/records.h"

#include "base/utf8.h"

namespace gitcmd {

namespace {

// Only absence drops the key: a value that holds an empty string still writes "".
void put_optional(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// Paths are held as the library and the file system give them (bytes); the page gets them as
// path text, which carries a name that is not UTF-8 and comes back as the same bytes.
void put_optional_path(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = base::path_text(*value);
}

// Unlike `put_optional`, the key is there in either case, so a reader can rely on finding it.
Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json GitFileStatus::to_json() const {
  Json out = Json::object();
  out["path"] = base::path_text(path);
  put_optional(out, "staged", staged);
  put_optional(out, "unstaged", unstaged);
  put_optional_path(out, "oldPath", old_path);
  return out;
}

Json GitStatus::to_json() const {
  Json out = Json::object();
  // A list without elements becomes [], not null.
  out["files"] = list_to_json(files);
  out["notARepo"] = not_a_repo;
  out["emptyRepo"] = empty_repo;
  return out;
}

Json GitDiffEntry::to_json() const {
  Json out = Json::object();
  out["path"] = base::path_text(path);
  out["status"] = status;
  out["additions"] = additions;
  out["deletions"] = deletions;
  // Written only when true: a reader must take a missing key as false, and the counts above as
  // real figures.
  if (counts_unknown) out["countsUnknown"] = true;
  put_optional_path(out, "oldPath", old_path);
  return out;
}

Json GitDiffSummary::to_json() const {
  Json out = Json::object();
  out["staged"] = list_to_json(staged);
  out["unstaged"] = list_to_json(unstaged);
  return out;
}

Json GitDiffCommits::to_json() const {
  Json out = Json::object();
  out["fromSha"] = from_sha;
  out["toSha"] = to_sha;
  out["files"] = list_to_json(files);
  return out;
}

Json GitDiffFile::to_json() const {
  Json out = Json::object();
  out["path"] = base::path_text(path);
  out["status"] = status;
  out["original"] = original;
  out["modified"] = modified;
  out["isBinary"] = is_binary;
  put_optional_path(out, "oldPath", old_path);
  if (line_endings_changed) out["lineEndingsChanged"] = true;
  if (not_utf8) out["notUtf8"] = true;
  // Modes go out as plain decimal numbers: octal 0100644 is written as 33188 and 0100755 as 33261.
  if (modes) {
    out["oldMode"] = modes->first;
    out["newMode"] = modes->second;
  }
  // The mode has no meaning without the blob, so the two keys come together or not at all.
  if (staged_blob) {
    out["stagedBlob"] = *staged_blob;
    out["stagedMode"] = staged_mode;
  }
  return out;
}

Json GitLogEntry::to_json() const {
  Json out = Json::object();
  out["sha"] = sha;
  out["shortSha"] = short_sha;
  out["message"] = message;
  out["summary"] = summary;
  out["author"] = author;
  out["time"] = time;
  out["parentCount"] = parent_count;
  out["isMerge"] = is_merge;
  out["filesChanged"] = files_changed;
  out["additions"] = additions;
  out["deletions"] = deletions;
  if (counts_unknown) out["countsUnknown"] = true;
  return out;
}

Json GitShowCommit::to_json() const {
  Json out = Json::object();
  out["sha"] = sha;
  out["shortSha"] = short_sha;
  out["message"] = message;
  out["author"] = author;
  out["time"] = time;
  out["parentCount"] = parent_count;
  out["isMerge"] = is_merge;
  out["files"] = list_to_json(files);
  return out;
}

Json GitBranchEntry::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["isHead"] = is_head;
  out["isRemote"] = is_remote;
  return out;
}

Json GitBranchInfo::to_json() const {
  Json out = Json::object();
  out["branch"] = nullable(branch);
  out["detached"] = detached;
  out["ahead"] = ahead;
  out["behind"] = behind;
  out["hasUpstream"] = has_upstream;
  return out;
}

Json GitConflictEntry::to_json() const {
  Json out = Json::object();
  out["path"] = base::path_text(path);
  // A side without a value has no key, while a side with empty text writes "", which keeps the two
  // cases apart.
  put_optional(out, "base", base);
  put_optional(out, "ours", ours);
  put_optional(out, "theirs", theirs);
  out["conflictType"] = conflict_type;
  out["binary"] = binary;
  out["markerSize"] = marker_size;
  return out;
}

Json GitMergeInProgress::to_json() const {
  Json out = Json::object();
  out["inProgress"] = in_progress;
  out["operation"] = nullable(operation);
  out["sourceBranch"] = nullable(source_branch);
  out["sourceSummary"] = nullable(source_summary);
  out["sourceCommit"] = nullable(source_commit);
  out["headCommit"] = nullable(head_commit);
  out["operationStamp"] = nullable(operation_stamp);
  return out;
}

Json GitOpResult::to_json() const {
  Json out = Json::object();
  out["ok"] = ok;
  out["message"] = message;
  return out;
}

std::string to_pretty_text(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string delta_letter(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return "A";
    case GIT_DELTA_DELETED: return "D";
    case GIT_DELTA_RENAMED: return "R";
    case GIT_DELTA_CONFLICTED: return "C";
    // Copies land here too: "C" already stands for a conflict, so a copied file is shown as "M".
    default: return "M";
  }
}

}  // namespace gitcmd
