/*
 * Tells markers a merge left behind from those a document shows as its own text, by comparing the
 * number of marker lines in the new text with the numbers in the versions it came from.
 * staged_file_with_markers gathers the trees of HEAD, the merged commits and their merge base,
 * then walks the changes from HEAD to the index and stops at the first file has_markers_left
 * reports.
 */
#include "gitcmd/conflict_markers.h"

#include <cstdlib>

#include "gitcmd/repo.h"

namespace gitcmd {
namespace {

// The line starts with `size` times `c` followed by a blank or the line's end.
bool marker_line(std::string_view line, char c, size_t size) {
  // The line break goes first, then a carriage return, so a bare marker in a CRLF file still ends
  // right after its last sign.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < size || line.substr(0, size).find_first_not_of(c) != std::string_view::npos) return false;
  // A longer run is no marker: with size 7, eight "<" fail here because line[7] is "<", while
  // "<<<<<<< HEAD" passes on its blank.
  return line.size() == size || line[size] == ' ' || line[size] == '\t';
}

// HEAD's or a merged commit's blob id of `path`, when that tree has the path.
std::optional<git_oid> tree_blob_id(git_tree* tree, const char* path) {
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree, path) < 0) {
    // A path the tree lacks is an ordinary answer here, so the library's error must not linger for
    // a later caller.
    clear_git_error();
    return std::nullopt;
  }
  TreeEntryPtr entry(raw);
  // The id is copied out because the entry holding it is freed on return.
  return *git_tree_entry_id(entry.get());
}

}  // namespace

size_t conflict_marker_count(std::string_view text, size_t size) {
  size_t markers = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // The end lies past the line break, or at the text's end for an unfinished last line, so every
    // round moves forward.
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (marker_line(line, '<', size) || marker_line(line, '>', size) || marker_line(line, '|', size)) ++markers;
    start = end;
  }
  return markers;
}

size_t conflict_marker_size(git_repository* repo, const std::string& path) {
  const char* value = nullptr;
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), "conflict-marker-size") < 0) {
    clear_git_error();
    return kDefaultMarkerSize;
  }
  // An attribute merely set or unset, or not mentioned, carries no number.
  if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return kDefaultMarkerSize;
  // As git reads it: a positive number, anything else leaves the default.
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  // Refuses an empty value, trailing characters such as "7x", and anything outside 1 to 1023; the
  // upper bound also catches the huge result strtol gives on overflow.
  return end != value && *end == '\0' && n > 0 && n < 1024 ? static_cast<size_t>(n) : kDefaultMarkerSize;
}

bool has_markers_left(git_repository* repo, std::string_view text, const std::optional<git_oid>& base,
                      const std::vector<git_oid>& sides, size_t marker_size) {
  size_t markers = conflict_marker_count(text, marker_size);
  // Text without markers is settled before any blob is loaded.
  if (markers == 0) return false;
  auto count = [&](const git_oid& id) -> size_t {
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, &id) < 0) {
      clear_git_error();
      return 0;
    }
    BlobPtr blob(raw);
    return conflict_marker_count(blob_bytes(blob.get()), marker_size);
  };
  // A merge keeps what each side added to the base, so a document that gained an example
  // conflict on both sides holds both once merged.
  const size_t in_base = base ? count(*base) : 0;
  size_t allowance = in_base;
  for (const git_oid& id : sides) {
    const size_t n = count(id);
    // With 2 markers in the base and 4 and 5 in the sides, the allowance is 2 + 2 + 3 = 7, so an
    // eighth is reported; without a base it is 5. A side with fewer than the base adds 0, as the
    // unsigned subtraction would otherwise wrap.
    allowance = base ? allowance + (n > in_base ? n - in_base : 0) : std::max(allowance, n);
  }
  return markers > allowance;
}

std::string conflict_markers_refusal(const std::string& path) {
  return path + " still holds conflict markers (<<<<<<< ======= >>>>>>>) — remove them first";
}

base::Result<std::optional<std::string>> staged_file_with_markers(git_repository* repo,
                                                                  git_index* index,
                                                                  const std::vector<git_oid>& merged) {
  // Before the first commit this tree is null, and the diff below then shows each index entry as
  // added.
  BASE_TRY(head, head_tree_or_none(repo));
  std::vector<TreePtr> sides;
  auto add_commit_tree = [&](const git_oid& id, std::vector<TreePtr>& into) -> base::Status {
    ::git_commit* raw_commit = nullptr;
    if (int rc = git_commit_lookup(&raw_commit, repo, &id); rc < 0) return git_err(rc);
    CommitPtr commit(raw_commit);
    git_tree* raw_tree = nullptr;
    if (int rc = git_commit_tree(&raw_tree, commit.get()); rc < 0) return git_err(rc);
    into.emplace_back(raw_tree);
    return {};
  };
  for (const git_oid& id : merged) BASE_CHECK(add_commit_tree(id, sides));
  // The merge base's version too: a block every version holds is the document's own text.
  std::vector<TreePtr> bases;
  {
    // HEAD joins the merged commits for the merge base search, which needs at least two tips. With
    // no common ancestor, bases stays empty and the largest side sets the allowance.
    std::vector<git_oid> tips = merged;
    git_oid head_id, base_id;
    if (git_reference_name_to_id(&head_id, repo, "HEAD") == 0) {
      tips.insert(tips.begin(), head_id);
      if (tips.size() >= 2 && git_merge_base_many(&base_id, repo, tips.size(), tips.data()) == 0)
        BASE_CHECK(add_commit_tree(base_id, bases));
    }
    // A missing HEAD or merge base is no failure here, so its error is dropped.
    clear_git_error();
  }
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_index(&raw_diff, repo, head.get(), index, nullptr); rc < 0)
    return git_err(rc);
  DiffPtr diff(raw_diff);
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (d->status == GIT_DELTA_DELETED) continue;
    bool from_one_side = false;
    for (auto& side : sides) {
      auto id = tree_blob_id(side.get(), d->new_file.path);
      // Equal ids mean equal content: the file came whole from that commit, and its markers are
      // that commit's own.
      if (id && git_oid_equal(&*id, &d->new_file.id)) from_one_side = true;
    }
    if (from_one_side) continue;
    git_blob* raw_blob = nullptr;
    if (int rc = git_blob_lookup(&raw_blob, repo, &d->new_file.id); rc < 0) return git_err(rc);
    BlobPtr blob(raw_blob);
    if (git_blob_is_binary(blob.get())) continue;
    // HEAD counts as a side next to the merged commits; a tree without the path contributes no
    // version.
    std::vector<git_oid> versions;
    if (head)
      if (auto id = tree_blob_id(head.get(), d->new_file.path)) versions.push_back(*id);
    for (auto& tree : sides)
      if (auto id = tree_blob_id(tree.get(), d->new_file.path)) versions.push_back(*id);
    std::optional<git_oid> base_version;
    // A file added since the merge base has no version there, so it is judged by its largest side
    // even though a base commit exists.
    if (!bases.empty()) base_version = tree_blob_id(bases.front().get(), d->new_file.path);
    const std::string path = d->new_file.path;
    if (has_markers_left(repo, blob_bytes(blob.get()), base_version, versions, conflict_marker_size(repo, path)))
      return std::optional<std::string>(path_text(d->new_file.path));
  }
  return std::optional<std::string>();
}

}  // namespace gitcmd
