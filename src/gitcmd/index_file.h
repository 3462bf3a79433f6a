// A direct reader of the repository's index file, for the fast status scan. It accepts only
// the plain forms (versions 2 to 4, no split or sparse index, no per-entry flags that change
// how the work tree is compared); anything else answers nullopt and the caller asks the
// library instead.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gitcmd {

struct IndexFileEntry {
  std::string path;
  uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0;
  uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
  git_oid id{};
  int stage = 0;
};

// One node of the cached tree extension: the tree id of a folder as last written, valid
// while `entry_count` >= 0.
struct CacheTreeNode {
  std::string name;
  int entry_count = -1;
  git_oid id{};
  std::vector<CacheTreeNode> children;
};

struct IndexFile {
  std::vector<IndexFileEntry> entries;  // sorted by path, then stage
  std::optional<CacheTreeNode> cache_tree;
  int64_t mtime_s = 0;   // the index file's own modification time (0: no file)
  int64_t mtime_ns = 0;
};

// Reads `path` (a missing file is an empty index). nullopt: a form this reader leaves to the
// library, or a file it cannot read or parse.
std::optional<IndexFile> read_index_file(const std::string& path);

// Which index file is at `path` now: its identity (device, inode), size, times and the bytes at
// its end, which hold the checksum of its content. Two writes never leave the same text, even
// when the second reuses the first's inode within the clock's granularity, unless they wrote
// the same index. Empty when there is no regular file there (a link, a FIFO is never opened).
std::string index_stamp(const std::string& path);

}  // namespace gitcmd
