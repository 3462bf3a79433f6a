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

// "{path} still holds conflict markers (<<<<<<< ======= >>>>>>>) — remove them first".
std::string conflict_markers_refusal(const std::string& path);

// Of the files a merge commit would record, the first whose staged text differs from HEAD and
// from every merged commit and holds conflict markers; nullopt when there is none. Files taken
// unchanged from one side are not read. Failures as git error text.
base::Result<std::optional<std::string>> staged_file_with_markers(git_repository* repo,
                                                                  git_index* index,
                                                                  const std::vector<git_oid>& merged);

}  // namespace gitcmd
