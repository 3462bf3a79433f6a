/*
 * Lists workspace entries as display text, by two routes. walk_entries runs the tree walk from the
 * canonical root, filtering, capping and counting in its callback, and list_files sorts what is
 * not a folder; list_dir reads a single folder directly. Both file lists are cut at kWalkCap
 * before sorting, so what is kept depends on walk or directory order, not on the names.
 */
#include "fscmd/list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.h"
#include "fscmd/confine.h"

namespace fscmd {

bool is_hidden_path(std::string_view rel) {
  if (!rel.empty() && rel[0] == '.') return true;
  return rel.find("/.") != std::string_view::npos;
}

base::Result<std::vector<WalkEntry>> walk_entries(const std::string& root, bool include_hidden,
                                                  const walk::IgnoreTextSeen& gitignore_seen, std::size_t* left_out,
                                                  std::size_t* not_entered_out) {
  BASE_TRY(croot, canonical_root(root));
  std::vector<WalkEntry> out;
  if (left_out) *left_out = 0;
  std::size_t not_entered = walk::walk_tree(
      croot,
      [&](const walk::Entry& e) {
        // Dropped before the cap is looked at, so hidden entries take no room and are not counted
        // in left_out.
        if (!include_hidden && is_hidden_path(e.path)) return walk::Next::kContinue;
        if (out.size() >= kWalkCap) {
          // left_out is not null here: without it the walk was stopped by the entry that filled
          // the list.
          return ++*left_out > kLeftOutCountLimit ? walk::Next::kStop : walk::Next::kContinue;
        }
        std::string raw(e.path);
        std::string shown = display_path(raw);
        if (shown == raw) raw.clear();
        out.push_back({std::move(shown), e.is_dir, e.is_symlink, std::move(raw)});
        return out.size() >= kWalkCap && !left_out ? walk::Next::kStop : walk::Next::kContinue;
      },
      gitignore_seen);
  // A folder the walk could not enter hides at least one entry.
  if (left_out) *left_out += not_entered;
  if (not_entered_out) *not_entered_out = not_entered;
  return out;
}

base::Result<std::vector<std::string>> list_dir(const std::string& root, const std::string& path) {
  BASE_TRY(anchor, open_anchor(root));
  BASE_TRY(dir, resolve_inside(anchor.croot, path));
  if (!is_within(anchor.croot, dir)) return base::Err("prefix not found");
  // The folder's own bytes: the names below are joined to it before they become text.
  std::string rel = anchor.below(dir);
  // Opened below the root like every other entry: a folder swapped for a link after the check
  // is not listed.
  BASE_TRY(fd, open_resolved(anchor, dir, O_RDONLY | O_DIRECTORY, path));
  DIR* d = ::fdopendir(fd.get());
  if (!d) return base::os_error(errno);
  // The stream now owns the descriptor and closedir will close it; releasing it only after
  // fdopendir succeeded leaves fd to close it on failure.
  fd.release();
  std::vector<std::string> files;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that vanished since it was read is skipped, not reported as an error.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back(display_path(rel.empty() ? std::string(name) : rel + "/" + std::string(name)));
    if (files.size() >= kWalkCap) break;
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

base::Result<std::vector<std::string>> list_files(const std::string& root, bool include_hidden, std::size_t* left_out,
                                                  std::size_t* not_entered) {
  BASE_TRY(entries, walk_entries(root, include_hidden, nullptr, left_out, not_entered));
  std::vector<std::string> files;
  files.reserve(entries.size());
  for (WalkEntry& e : entries) {
    // Folders have already used up part of the cap, so fewer than kWalkCap files can come back
    // even when the walk was cut.
    if (!e.is_dir) files.push_back(std::move(e.path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace fscmd
