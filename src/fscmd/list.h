// The one enumeration of a workspace shared by the file list, the tree and search: every entry
// the ignore rules keep, hidden entries dropped unless asked for, at most 20,000 entries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "walk/walker.h"

namespace fscmd {

constexpr std::size_t kWalkCap = 20000;
// Counting what the cap left out stops one past this many: counting costs a walk of its own,
// so a workspace of millions of entries is told "more than 20,000", not walked to its end.
constexpr std::size_t kLeftOutCountLimit = 20000;

struct WalkEntry {
  std::string path;  // workspace-relative, "/" separators, valid UTF-8
  bool is_dir = false;  // a real folder; a link to one is false
  bool is_symlink = false;
  std::string raw;  // the name's own bytes when they are not valid UTF-8 (else empty)
  const std::string& fs_path() const { return raw.empty() ? path : raw; }
};

// Whether any segment of a relative path begins with ".".
bool is_hidden_path(std::string_view rel);

// The plain files directly inside one workspace folder, as sorted workspace-relative paths, at
// most `kWalkCap`. No ignore rule applies: the page's own files under ".norvi" are listed even
// when a ".gitignore" line happens to match them. Links and folders are left out.
base::Result<std::vector<std::string>> list_dir(const std::string& root, const std::string& path);

// The walk of the canonical form of `root`, in walk order, at most `kWalkCap` entries.
// `gitignore_seen`, when given, gets every ".gitignore" text the walk obeys (the tree marks
// ignored entries by them). With `left_out`, the walk goes on past the cap without keeping
// anything and counts there the entries it would have recorded (0 when nothing was cut), up to
// kLeftOutCountLimit + 1, where it stops; a folder too deep for the walk to enter adds one.
// `not_entered` gets the number of such folders the walk met (also without `left_out`).
// Fails only when the root does not resolve.
base::Result<std::vector<WalkEntry>> walk_entries(const std::string& root, bool include_hidden,
                                                  const walk::IgnoreTextSeen& gitignore_seen = nullptr,
                                                  std::size_t* left_out = nullptr, std::size_t* not_entered = nullptr);

// The relative paths of the walked entries that are not folders, sorted by bytes; with
// `left_out` and `not_entered`, what the walk could not list, as walk_entries counts it.
base::Result<std::vector<std::string>> list_files(const std::string& root, bool include_hidden,
                                                  std::size_t* left_out = nullptr, std::size_t* not_entered = nullptr);

}  // namespace fscmd
