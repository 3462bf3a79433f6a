// Keeping the git commands' writes in the work tree itself. The library's checkout and reset
// follow a folder or file of the work tree that was replaced by a symbolic link and write
// wherever it points; the git program removes such a link first. These helpers find the links
// a checkout would go through, so that a forced checkout removes them the way the git program
// does and a safe one refuses.
#pragma once

#include <git2.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace gitcmd {

// Refuses a request path that goes through a symbolic link of the work tree, as the git
// program does: "'{path}' is beyond a symbolic link". Only the folders on the way are looked
// at; the last component may itself be a link. A missing folder on the way is no refusal. A
// link leading out of the work tree is refused first as confined_work_path refuses it.
base::Status refuse_beyond_link(git_repository* repo, const std::string& path);
// True when a folder on the way to `path` is a symbolic link: the git program then counts
// nothing as standing at `path` (a tracked file there is deleted), wherever the link points.
bool beyond_link(git_repository* repo, const std::string& path);

// The work-tree links (repository-relative, in walk order) that writing `paths` as `target`
// has them would go through: a link standing where a folder leads to one of the paths, or a
// link standing at a path that `target` holds as a file that is not a link. With
// `baseline`, links that the baseline tree records as links at the same place are left out
// (the library replaces a tracked link itself).
std::vector<std::string> links_in_the_way(git_repository* repo, git_tree* target,
                                          const std::vector<std::string>& paths,
                                          git_tree* baseline = nullptr);

// Removes those links (the links themselves, never what they point to) before a forced
// checkout writes the paths; the OS error text on failure.
base::Status remove_links_in_the_way(git_repository* repo, git_tree* target,
                                     const std::vector<std::string>& paths);

// Removes a symbolic link standing at `path` (the link, never what it points to, dangling or
// not); anything else there is left alone. Confined like the work-file helpers.
base::Status remove_work_link(git_repository* repo, const std::string& path);

// The paths (old and new side) of every change from `from` (no tree: empty) to `to`.
base::Result<std::vector<std::string>> tree_change_paths(git_repository* repo, git_tree* from, git_tree* to);

// The paths a hard reset to `tree` may write or delete: every change from the tree to the
// index and the work tree (type changes included) and every conflicted path.
base::Result<std::vector<std::string>> reset_change_paths(git_repository* repo, git_tree* tree);

}  // namespace gitcmd
