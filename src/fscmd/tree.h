// The workspace as a nested tree for the file-tree panel: the walk, plus the entries that a
// ".gitignore" excludes, marked `ignored` so they can be shown dimmed.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace fscmd {

struct FsNode {
  std::string name;
  std::string path;
  bool is_folder = false;        // "folder" or "file"
  std::vector<FsNode> children;  // folders only
  bool ignored = false;
};

constexpr std::size_t kIgnoredDotFolderBudget = 500;

// The root's children: folders first, then files, each in byte order of their names, at most
// 20,000 entries in all. With `left_out`, also the number of entries the cap kept out of the
// tree, counted without keeping them: every entry the walk left out, and the ignored entries of
// the folders the tree holds (those inside folders the walk left out are not looked for); 0 when
// nothing was cut, kLeftOutCountLimit + 1 for "more than kLeftOutCountLimit". `walk_left_out`
// gets the part of it the walk itself left out (the rest are ignored entries, which the file
// list and search never hold anyway), `not_entered` the folders the walk could not enter.
// Fails only when the root does not resolve.
base::Result<std::vector<FsNode>> read_file_tree(const std::string& root, bool include_hidden,
                                                 std::size_t* left_out = nullptr, std::size_t* walk_left_out = nullptr,
                                                 std::size_t* not_entered = nullptr);

}  // namespace fscmd
