// Reading the repository's own files for the history: mapped whole, or a record at a time, never
// trusting a size or an offset the file gives.
#pragma once

#include <fcntl.h>
#include <git2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/read_fd.h"

namespace gitcmd::history {

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// A descriptor of `path` when it is a regular file, else -1. A crafted repository may put a FIFO
// (whose plain open never returns) or a device where a file belongs.
inline int open_regular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A whole file mapped read-only.
class Mapping {
 public:
  static std::optional<Mapping> open(const std::string& path) {
    int fd = open_regular(path);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<Mapping> out;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        out.emplace();
        out->data_ = static_cast<const unsigned char*>(p);
        out->size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
    return out;
  }
  Mapping() = default;
  Mapping(Mapping&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~Mapping() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// Binary search of `id` among `count` sorted raw ids, narrowed by a 256-entry fan-out table of
// big-endian counts. `id_at(i)` gives the raw id at `i`, or null when it cannot be read.
template <typename IdAt>
std::optional<uint32_t> fanout_find(const unsigned char* fanout, uint32_t count, const git_oid& id, const IdAt& id_at) {
  uint32_t lo = id.id[0] == 0 ? 0 : be32(fanout + 4 * (id.id[0] - 1));
  uint32_t hi = be32(fanout + 4 * id.id[0]);
  if (hi > count || lo > hi) return std::nullopt;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const unsigned char* at = id_at(mid);
    if (!at) return std::nullopt;
    int cmp = std::memcmp(at, id.id, GIT_OID_RAWSZ);
    if (cmp == 0) return mid;
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

// The layer of a split commit-graph that holds position `pos` (layers lowest first, each with
// its first position `base` and its `count`).
template <typename Layer>
const Layer& layer_holding(const std::vector<Layer>& layers, uint32_t pos) {
  for (const Layer& l : layers)
    if (pos < l.base + l.count) return l;
  return layers.back();
}

inline bool valid_fanout(const unsigned char* fanout, uint32_t count) {
  uint32_t previous = 0;
  for (int i = 0; i < 256; ++i) {
    uint32_t v = be32(fanout + 4 * i);
    if (v < previous) return false;
    previous = v;
  }
  return previous == count;
}

// The whole text of a small regular file; nullopt when it cannot be read.
inline std::optional<std::string> read_small_file(const std::string& path) {
  int fd = open_regular(path);
  if (fd < 0) return std::nullopt;
  std::string text;
  int err = base::read_to_end(fd, text);
  ::close(fd);
  if (err != 0) return std::nullopt;
  return text;
}

// The layers of a split commit-graph in `folder`, lowest first; none when its chain file is

}  // namespace gitcmd::history
