// A gitignore-aware directory walker.
//
// Rules applied, highest precedence first: ".ignore" files, ".gitignore" files (each level
// deepest folder first), the "info/exclude" file of each repository met, the global git ignore
// file (core.excludesFile of the user's or the repository's config, else
// $XDG_CONFIG_HOME/git/ignore). Ignore files in the
// folders above the root are read up to the nearest folder that holds ".git" (all of them
// when there is none). Rules apply whether or not a repository exists. A folder's own ignore
// files are read before its entries are matched; an ignored folder is never entered; ".git"
// is neither reported nor entered; symbolic links are reported, never followed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "walk/glob.h"

namespace walk {

struct Entry {
  std::string_view path;  // relative to the root, "/" separators, raw bytes of the names
  std::string_view name;  // last segment of `path`
  bool is_dir = false;    // a real folder (never a link to one)
  bool is_symlink = false;
};

enum class Next { kContinue, kStop };

// Called with a folder's relative path ("" for the root; raw bytes) and the text of its
// ".gitignore" when the walk reads it, before any of the folder's entries is visited. It is the
// text the walk itself obeys, also when the file's own rules leave the file out.
using IgnoreTextSeen = std::function<void(std::string_view dir, std::string_view text)>;

// Visits every entry below `root` (not the root itself) depth first, each folder before its
// contents, the contents of one folder in the order the system lists them. Folders that cannot
// be read are skipped. Stops early when `visit` returns kStop.
// `root` must be an absolute path without a trailing "/" (a canonical
// path); a root that is no readable folder yields nothing. Every folder below it is opened from
// its parent's descriptor without following a link, so a folder swapped for a link while the
// walk runs is not entered; a path longer than the system takes is no limit. Returns the number
// of folders visited but not entered because they lie thousands of levels deep or no
// descriptor was left to open them.
std::size_t walk_tree(const std::string& root, const std::function<Next(const Entry&)>& visit,
                      const IgnoreTextSeen& gitignore_seen = nullptr);

// The user's global ignore file path (may not exist), following git's lookup: core.excludesFile
// from the system's config file, the user's config files and then the config of the repository
// at `top` (the top folder of the work tree), with GIT_CONFIG_SYSTEM, GIT_CONFIG_NOSYSTEM and
// GIT_CONFIG_GLOBAL as git reads them and "[includeIf]" of "gitdir:" and "onbranch:" applied for
// that repository; a relative value is taken from `top`. Empty when there is none to read.
std::string global_excludes_path(const std::string& top);

// The "info/exclude" file of the repository whose top folder is `top`, following a ".git"
// file and a linked work tree's common folder.
std::string exclude_file_of(const std::string& top);

}  // namespace walk
