// Conflict markers left in a text that is about to be marked resolved or committed.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace gitcmd {

// True when `text` holds a whole conflict block as git writes one: a line starting with
// "<<<<<<<", a later line "=======", and a later line starting with ">>>>>>>" (each marker
// followed by a blank or the end of the line). A lone "=======" (a heading underline) is no marker.
bool has_conflict_markers(std::string_view text);

// How many whole conflict blocks `text` holds (each counted as has_conflict_markers finds one).
size_t conflict_block_count(std::string_view text);

// True when `text` holds more conflict blocks than the versions the conflict started from show
// as their own text (blob ids: the base, when there is one, and the sides): the base's blocks plus
// what each side added to them, or with no base the most of any side. Markers the conflict left,
// as opposed to ones the document itself shows. A version that cannot be read counts as none.
bool has_markers_left(git_repository* repo, std::string_view text, const std::optional<git_oid>& base,
                      const std::vector<git_oid>& sides);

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
