/*
 * Parses a Git index file into entries and an optional cache tree, and separately makes a text
 * stamp that tells one state of a file from another. The parser loads the whole file, then moves
 * one pointer forward through header, entries and extensions, checking the bytes left before each
 * step. A file that does not exist gives an empty index, while a form the parser does not handle
 * gives nullopt.
 */
#include "gitcmd/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gitcmd {

namespace {

// Built byte by byte, so `p` needs no alignment and the host's byte order does not matter. The
// casts come before the shifts because a top byte of 0x80 or more would not fit a signed int.
uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t be16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }

bool read_all(const std::string& path, std::string& out, struct stat& st, bool& missing) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Set only when the open fails, so the caller can tell an absent file from an unreadable one.
    missing = errno == ENOENT;
    return false;
  }
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // A file that shrank after fstat ends the loop early and fails here instead of leaving zero
    // bytes at the end.
    ok = done == out.size();
  }
  ::close(fd);
  return ok;
}

// Parses one cache-tree node (and its subtrees) at `p`; false on malformed data.
bool parse_cache_tree(const unsigned char*& p, const unsigned char* end, CacheTreeNode& node, int depth) {
  if (depth > 4096) return false;
  const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, 0, end - p));
  if (!nul) return false;
  node.name.assign(reinterpret_cast<const char*>(p), nul - p);
  p = nul + 1;
  // Reads a decimal number that must end in `stop`, and steps past it: from "12 3" with a space as
  // `stop`, it yields 12 and leaves `p` at the 3.
  auto read_int = [&](char stop, long& value) {
    bool neg = false, any = false;
    if (p < end && *p == '-') {
      neg = true;
      ++p;
    }
    value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      // Checked after each digit, so the next multiplication by ten stays within a 64-bit long.
      if (value > (1L << 40)) return false;
      ++p;
      any = true;
    }
    if (!any || p >= end || *p != stop) return false;
    ++p;
    if (neg) value = -value;
    return true;
  };
  long count = 0, subtrees = 0;
  if (!read_int(' ', count) || !read_int('\n', subtrees) || subtrees < 0) return false;
  node.entry_count = static_cast<int>(count);
  // A negative count marks a node whose tree is no longer valid; no id follows it, and the
  // subtrees come next.
  if (count >= 0) {
    if (end - p < GIT_OID_RAWSZ) return false;
    git_oid_fromraw(&node.id, p);
    p += GIT_OID_RAWSZ;
  }
  node.children.resize(static_cast<size_t>(subtrees));
  // Subtrees lie depth first right behind their parent. `p` is shared by reference, so each child
  // starts where the one before it ended.
  for (auto& child : node.children)
    if (!parse_cache_tree(p, end, child, depth + 1)) return false;
  return true;
}

}  // namespace

std::optional<IndexFile> read_index_file(const std::string& path) {
  IndexFile index;
  std::string data;
  struct stat st;
  bool missing = false;
  if (!read_all(path, data, st, missing)) {
    if (missing) return index;
    return std::nullopt;
  }
  index.mtime_s = st.st_mtim.tv_sec;
  index.mtime_ns = st.st_mtim.tv_nsec;

  const auto* base = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned char* end = base + data.size();
  if (data.size() < 12 + GIT_OID_RAWSZ || std::memcmp(base, "DIRC", 4) != 0) return std::nullopt;
  uint32_t version = be32(base + 4);
  if (version < 2 || version > 4) return std::nullopt;
  uint32_t count = be32(base + 8);
  const unsigned char* body_end = end - GIT_OID_RAWSZ;
  const unsigned char* p = base + 12;
  // An entry takes more than 40 bytes, so this loose bound stops a bad count before the resize: a
  // 4000-byte file can claim at most 100 entries.
  if (count > data.size() / 40) return std::nullopt;
  index.entries.resize(count);
  std::string previous;
  for (uint32_t i = 0; i < count; ++i) {
    // The fixed part is ten 4-byte fields, a 20-byte id and 2 bytes of flags: 40 + 20 + 2 = 62.
    if (body_end - p < 62) return std::nullopt;
    IndexFileEntry& e = index.entries[i];
    e.ctime_s = be32(p);
    e.ctime_ns = be32(p + 4);
    e.mtime_s = be32(p + 8);
    e.mtime_ns = be32(p + 12);
    e.dev = be32(p + 16);
    e.ino = be32(p + 20);
    e.mode = be32(p + 24);
    e.uid = be32(p + 28);
    e.gid = be32(p + 32);
    e.size = be32(p + 36);
    git_oid_fromraw(&e.id, p + 40);
    uint16_t flags = be16(p + 60);
    // Assume-valid and extended flags (skip-worktree, intent-to-add) change the comparison.
    if (flags & 0xC000) return std::nullopt;
    // Bits 12 and 13 hold the stage: flags 0x2005 give stage 2. The length in the low bits goes
    // unused, as the name's end is found by its NUL.
    e.stage = (flags >> 12) & 3;
    const unsigned char* name = p + 62;
    // Version 4 stores a path as a change to the one before: drop `strip` bytes from its end, then
    // append the suffix. After "src/a.c", a strip of 3 and "b.c" give "src/b.c". These entries
    // have no padding.
    if (version == 4) {
      size_t strip = 0;
      unsigned char c;
      // The offset encoding of index version 4: each continuation adds one before shifting.
      const unsigned char* q = name;
      if (q >= body_end) return std::nullopt;
      c = *q++;
      strip = c & 0x7F;
      while (c & 0x80) {
        if (q >= body_end || strip > (SIZE_MAX >> 8)) return std::nullopt;
        c = *q++;
        // The bytes 0x80 0x00 decode to ((0 + 1) << 7) | 0 = 128, the first value that one byte
        // cannot hold.
        strip = ((strip + 1) << 7) | (c & 0x7F);
      }
      if (strip > previous.size()) return std::nullopt;
      const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(q, 0, body_end - q));
      if (!nul) return std::nullopt;
      e.path.reserve(previous.size() - strip + (nul - q));
      e.path.assign(previous, 0, previous.size() - strip);
      e.path.append(reinterpret_cast<const char*>(q), nul - q);
      p = nul + 1;
      previous = e.path;
    } else {
      const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(name, 0, body_end - name));
      if (!nul) return std::nullopt;
      e.path.assign(reinterpret_cast<const char*>(name), nul - name);
      // Entries are padded with one to eight NULs to a multiple of eight: a 7-byte path gives (62
      // + 7 + 8) & ~7 = 72, which is 69 bytes and 3 NULs.
      size_t entry_len = (62 + e.path.size() + 8) & ~size_t(7);
      if (static_cast<size_t>(body_end - p) < entry_len) return std::nullopt;
      p += entry_len;
    }
    if (e.path.empty()) return std::nullopt;
    if (i > 0) {
      const IndexFileEntry& prev = index.entries[i - 1];
      int cmp = prev.path.compare(e.path);
      // Paths must rise in byte order. A conflicted path may repeat, but only with a rising stage,
      // so no pair of path and stage occurs twice.
      if (cmp > 0 || (cmp == 0 && prev.stage >= e.stage)) return std::nullopt;
    }
    if ((e.mode & 0170000) == 0040000) return std::nullopt;  // a sparse index's folder entry
  }
  while (p < body_end) {
    if (body_end - p < 8) return std::nullopt;
    const unsigned char* sig = p;
    uint32_t size = be32(p + 4);
    p += 8;
    if (static_cast<size_t>(body_end - p) < size) return std::nullopt;
    if (std::memcmp(sig, "TREE", 4) == 0) {
      const unsigned char* q = p;
      CacheTreeNode root;
      // A malformed cache tree is dropped and the entries still stand. Parsing moves `q`, so `p`
      // advances by the declared size whatever the tree holds.
      if (size > 0 && parse_cache_tree(q, p + size, root, 0)) index.cache_tree = std::move(root);
    } else if (sig[0] < 'A' || sig[0] > 'Z') {
      return std::nullopt;  // an extension the reader must understand (split or sparse index)
    }
    p += size;
  }
  return index;
}

std::string index_stamp(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
  // link; either way the stamp stays empty.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string stamp;
  struct stat st;
  unsigned char tail[32];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A 1000-byte file is read from 968, a file of 32 bytes or fewer from 0. Git normally ends an
    // index with a checksum of its content, so the tail can differ even where size and times
    // agree.
    off_t from = st.st_size > static_cast<off_t>(sizeof tail) ? st.st_size - static_cast<off_t>(sizeof tail) : 0;
    ssize_t got = ::pread(fd, tail, sizeof tail, from);
    if (got >= 0) {
      stamp = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
              std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
              std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":";
      static const char kHex[] = "0123456789abcdef";
      for (ssize_t i = 0; i < got; ++i) {
        stamp += kHex[tail[i] >> 4];
        stamp += kHex[tail[i] & 15];
      }
    }
  }
  ::close(fd);
  return stamp;
}

}  // namespace gitcmd
