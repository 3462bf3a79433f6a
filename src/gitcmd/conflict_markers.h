// Conflict markers left in a text that is about to be marked resolved or committed.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace gitcmd {

// The length of git's conflict markers unless the `conflict-marker-size` attribute says otherwise.
constexpr size_t kDefaultMarkerSize = 7;

// How many conflict marker lines `text` holds as git writes them: a line starting with
// `size` times "<", ">" or "|" (diff3's base) followed by a blank or the line's end. The
// "=======" separator is not counted: alone it is a heading underline.
size_t conflict_marker_count(std::string_view text, size_t size = kDefaultMarkerSize);

// The marker length git uses for `path`: its `conflict-marker-size` attribute, else 7.
size_t conflict_marker_size(git_repository* repo, const std::string& path);

// True when `text` holds more marker lines than the versions the conflict started from show as
// their own text (blob ids: the base, when there is one, and the sides): the base's markers plus
// what each side added to them, or with no base the most of any side. Markers the conflict left,
// as opposed to ones the document itself shows. A version that cannot be read counts as none.
bool has_markers_left(git_repository* repo, std::string_view text, const std::optional<git_oid>& base,
                      const std::vector<git_oid>& sides, size_t marker_size);

// "{path} still holds conflict markers (<<<<<<< ======= >>>>>>>) — remove them first".
std::string conflict_markers_refusal(const std::string& path);

// Of the files a merge commit would record, the first whose staged text differs from HEAD and
// from every merged commit and holds conflict markers left by the merge (more blocks than its
// version in HEAD, in each merged commit and in their merge base); nullopt when there is none.
// Files taken unchanged from one side are not read. Failures as git error text.
base::Result<std::optional<std::string>> staged_file_with_markers(git_repository* repo,
                                                                  git_index* index,
                                                                  const std::vector<git_oid>& merged);

}  // namespace gitcmd
