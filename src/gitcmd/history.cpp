#include "gitcmd/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>

#include "base/read_fd.h"
#include "gitcmd/repo.h"
#include "gitcmd/scan.h"

namespace gitcmd {

namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// A descriptor of `path` when it is a regular file, else -1. A crafted repository may put a FIFO
// (whose plain open never returns) or a device where a file belongs.
int open_regular(const std::string& path) {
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

bool valid_fanout(const unsigned char* fanout, uint32_t count) {
  uint32_t previous = 0;
  for (int i = 0; i < 256; ++i) {
    uint32_t v = be32(fanout + 4 * i);
    if (v < previous) return false;
    previous = v;
  }
  return previous == count;
}

// ---- The commit-graph file ---------------------------------------------------------------------

constexpr uint32_t kGraphNone = 0x70000000u;  // no parent
constexpr size_t kGraphDataSize = GIT_OID_RAWSZ + 16;  // one commit's record: tree, two parents, level and time
// The header and the chunk table: at most this many bytes.
constexpr size_t kGraphHeadMost = 8 + 12 * 256;

// Appends the parents a commit-graph record names: `p1`, `p2` and, when `p2` points into the
// extra edge list, the edges `edge_at(e, value)` reads until the one marked last. Each must lie
// below `limit`; false for a malformed record or an edge that cannot be read.
template <typename EdgeAt>
bool decode_parents(uint32_t p1, uint32_t p2, uint32_t limit, const EdgeAt& edge_at, std::vector<uint32_t>& out) {
  if (p1 == kGraphNone) return p2 == kGraphNone;
  if (p1 >= limit) return false;
  out.push_back(p1);
  if (p2 == kGraphNone) return true;
  if (!(p2 & 0x80000000u)) {
    if (p2 >= limit) return false;
    out.push_back(p2);
    return true;
  }
  for (uint64_t e = p2 & 0x7fffffffu;; ++e) {
    uint32_t v = 0;
    if (!edge_at(e, v) || (v & 0x7fffffffu) >= limit) return false;
    out.push_back(v & 0x7fffffffu);
    if (v & 0x80000000u) return true;
  }
}

// Where a graph file's chunks lie.
struct GraphChunks {
  struct Chunk {
    uint64_t at = 0, len = 0;  // `at` 0: absent
  };
  Chunk fanout, oids, data, edges, base, gda2, gdo2;
  unsigned base_count = 0;
  uint32_t count = 0;
};

// Reads the header and chunk table at `p` of a graph file of `size` bytes (`p` holds at least
// the first min(size, kGraphHeadMost) of them); false when they are malformed.
bool read_chunk_table(const unsigned char* p, size_t size, GraphChunks& c) {
  if (size < 8 + 12 + GIT_OID_RAWSZ || std::memcmp(p, "CGPH", 4) != 0 || p[4] != 1 || p[5] != 1) return false;
  unsigned chunks = p[6];
  c.base_count = p[7];
  if (size < 8 + 12 * (size_t(chunks) + 1) + GIT_OID_RAWSZ) return false;
  for (unsigned k = 0; k < chunks; ++k) {
    const unsigned char* entry = p + 8 + 12 * k;
    uint64_t start = be64(entry + 4), end = be64(entry + 16);
    if (start > end || end > size - GIT_OID_RAWSZ) return false;
    GraphChunks::Chunk chunk{start, end - start};
    switch (be32(entry)) {
      case 0x4f494446: c.fanout = chunk; break;  // OIDF
      case 0x4f49444c: c.oids = chunk; break;    // OIDL
      case 0x43444154: c.data = chunk; break;    // CDAT
      case 0x45444745: c.edges = chunk; break;   // EDGE
      case 0x42415345: c.base = chunk; break;    // BASE
      // Corrected commit dates as the git program writes them since its generation data was
      // mended (the older GDAT and GDOV chunks may hold wrong overflow values).
      case 0x47444132: c.gda2 = chunk; break;  // GDA2
      case 0x47444f32: c.gdo2 = chunk; break;  // GDO2
      default: break;
    }
  }
  return c.fanout.at && c.fanout.len == 1024 && c.oids.at && c.data.at;
}

// With the fan-out table read: the number of commits, and whether the chunks agree with it.
// Chunks of corrected dates that do not are dropped.
bool check_chunk_sizes(const unsigned char* fanout, GraphChunks& c) {
  c.count = be32(fanout + 1020);
  if (!valid_fanout(fanout, c.count) || c.oids.len != uint64_t(c.count) * GIT_OID_RAWSZ ||
      c.data.len != uint64_t(c.count) * kGraphDataSize || c.edges.len % 4 != 0)
    return false;
  if (c.gda2.at && c.gda2.len != uint64_t(c.count) * 4) c.gda2 = {};
  if (c.gdo2.len % 8 != 0) c.gdo2 = {};
  return true;
}

// Whether a layer's BASE chunk names the layers below it, `bases` (hashes as text).
bool bases_match(const unsigned char* ids, uint64_t len, const std::vector<std::string>& bases) {
  if (len != bases.size() * GIT_OID_RAWSZ) return false;
  for (size_t i = 0; i < bases.size(); ++i) {
    git_oid id;
    git_oid_fromraw(&id, ids + i * GIT_OID_RAWSZ);
    if (oid_text(id) != bases[i]) return false;
  }
  return true;
}

// The whole text of a small regular file; nullopt when it cannot be read.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = open_regular(path);
  if (fd < 0) return std::nullopt;
  std::string text;
  int err = base::read_to_end(fd, text);
  ::close(fd);
  if (err != 0) return std::nullopt;
  return text;
}

// The layers of a split commit-graph in `folder`, lowest first; none when its chain file is
// missing or malformed.
std::vector<std::string> graph_chain(const std::string& folder) {
  std::optional<std::string> chain = read_small_file(folder + "commit-graph-chain");
  if (!chain) return {};
  std::string_view text = *chain;
  std::vector<std::string> hashes;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    if (line.size() != GIT_OID_HEXSZ || line.find_first_not_of("0123456789abcdef") != std::string_view::npos) return {};
    hashes.emplace_back(line);
  }
  return hashes;
}

// The repository's commit-graph (one file, or a chain of layers): for every commit it covers,
// its parents (as positions in the graph) and its commit time.
class CommitGraph {
 public:
  static std::unique_ptr<CommitGraph> open(const std::string& objects) {
    auto graph = std::make_unique<CommitGraph>();
    if (auto map = Mapping::open(objects + "info/commit-graph")) {
      if (graph->add_layer(std::move(*map), {})) return graph;
      return nullptr;
    }
    std::string folder = objects + "info/commit-graphs/";
    std::vector<std::string> hashes = graph_chain(folder);
    if (hashes.empty()) return nullptr;
    for (size_t i = 0; i < hashes.size(); ++i) {
      auto map = Mapping::open(folder + "graph-" + hashes[i] + ".graph");
      if (!map || !graph->add_layer(std::move(*map), std::vector<std::string>(hashes.begin(), hashes.begin() + i)))
        return nullptr;
    }
    return graph;
  }

  uint32_t size() const { return total_; }

  std::optional<uint32_t> find(const git_oid& id) const {
    for (const Layer& l : layers_)
      if (auto i = fanout_find(l.fanout, l.count, id, [&](uint32_t k) { return l.oids + size_t(k) * GIT_OID_RAWSZ; }))
        return l.base + *i;
    return std::nullopt;
  }

  git_oid oid(uint32_t pos) const {
    const Layer& l = layer_of(pos);
    git_oid id;
    git_oid_fromraw(&id, l.oids + size_t(pos - l.base) * GIT_OID_RAWSZ);
    return id;
  }

  // Every id, by position.
  std::vector<git_oid> ids() const {
    static_assert(sizeof(git_oid) == GIT_OID_RAWSZ);
    std::vector<git_oid> out(total_);
    for (const Layer& l : layers_) std::memcpy(out.data() + l.base, l.oids, size_t(l.count) * GIT_OID_RAWSZ);
    return out;
  }

  int64_t time(uint32_t pos) const {
    const Layer& l = layer_of(pos);
    return static_cast<int64_t>(be64(l.data + size_t(pos - l.base) * kDataSize + GIT_OID_RAWSZ + 8) & ((uint64_t(1) << 34) - 1));
  }

  // Time and at most two parents of `pos` when its record is plain (no octopus, positions in
  // range); false otherwise, and parents() answers.
  bool plain(uint32_t pos, int64_t& time, uint32_t& count, uint32_t& p1, uint32_t& p2) const {
    const Layer& l = layer_of(pos);
    const unsigned char* d = l.data + size_t(pos - l.base) * kDataSize;
    p1 = be32(d + 20);
    p2 = be32(d + 24);
    const uint32_t limit = l.base + l.count;
    if (p1 == kNone)
      count = 0;
    else if (p2 == kNone)
      count = 1;
    else
      count = 2;
    if ((count >= 1 && p1 >= limit) || (count == 0 && p2 != kNone) || (count == 2 && p2 >= limit)) return false;
    time = static_cast<int64_t>(be64(d + GIT_OID_RAWSZ + 8) & ((uint64_t(1) << 34) - 1));
    return true;
  }

  // Appends the parents of `pos`; false when the graph's record of them is malformed.
  bool parents(uint32_t pos, std::vector<uint32_t>& out) const {
    const Layer& l = layer_of(pos);
    const unsigned char* d = l.data + size_t(pos - l.base) * kDataSize;
    return decode_parents(be32(d + 20), be32(d + 24), l.base + l.count, [&](uint64_t e, uint32_t& v) {
      if (e >= l.edge_count) return false;
      v = be32(l.edges + 4 * e);
      return true;
    }, out);
  }

 private:
  static constexpr uint32_t kNone = kGraphNone;
  static constexpr size_t kDataSize = kGraphDataSize;

  struct Layer {
    Mapping map;
    const unsigned char *fanout = nullptr, *oids = nullptr, *data = nullptr, *edges = nullptr;
    uint32_t count = 0, base = 0;
    size_t edge_count = 0;
  };

  const Layer& layer_of(uint32_t pos) const { return layer_holding(layers_, pos); }

  // Checks a graph file's header and chunks; `bases` are the hashes of the layers below it.
  bool add_layer(Mapping map, const std::vector<std::string>& bases) {
    const unsigned char* p = map.data();
    GraphChunks c;
    if (!read_chunk_table(p, map.size(), c) || c.base_count != bases.size() || !check_chunk_sizes(p + c.fanout.at, c) ||
        (!bases.empty() && !bases_match(p + c.base.at, c.base.len, bases)))
      return false;
    Layer l;
    l.fanout = p + c.fanout.at;
    l.oids = p + c.oids.at;
    l.data = p + c.data.at;
    l.edges = c.edges.at ? p + c.edges.at : nullptr;
    l.count = c.count;
    l.edge_count = c.edges.len / 4;
    if (uint64_t(total_) + l.count >= kNone) return false;
    l.base = total_;
    total_ += l.count;
    l.map = std::move(map);
    layers_.push_back(std::move(l));
    return true;
  }

  std::vector<Layer> layers_;
  uint32_t total_ = 0;
};

// The same commit-graph read a record at a time, for a walk that meets few of its commits. The
// mapped file costs a page fault for every page a walk meets (and the system maps several pages
// around each), which on some machines costs a hundred times the read of the few bytes wanted.
class GraphFile {
 public:
  static std::unique_ptr<GraphFile> open(const std::string& objects) {
    auto graph = std::unique_ptr<GraphFile>(new GraphFile());
    int fd = open_regular(objects + "info/commit-graph");
    if (fd >= 0) return graph->add_layer(fd, {}) ? std::move(graph) : nullptr;
    std::string folder = objects + "info/commit-graphs/";
    std::vector<std::string> hashes = graph_chain(folder);
    if (hashes.empty()) return nullptr;
    for (size_t i = 0; i < hashes.size(); ++i) {
      fd = open_regular(folder + "graph-" + hashes[i] + ".graph");
      if (fd < 0 || !graph->add_layer(fd, std::vector<std::string>(hashes.begin(), hashes.begin() + i))) return nullptr;
    }
    return graph;
  }
  ~GraphFile() {
    for (const Layer& l : layers_) ::close(l.fd);
  }

  uint32_t size() const { return total_; }
  // Whether a read failed (the file shrank, say): answers since then are not to be trusted.
  bool failed() const { return failed_; }

  bool has_corrected_dates() const {
    for (const Layer& l : layers_)
      if (!l.c.gda2.at) return false;
    return !layers_.empty();
  }

  std::optional<uint32_t> find(const git_oid& id) const {
    for (const Layer& l : layers_) {
      bool unreadable = false;
      unsigned char at[GIT_OID_RAWSZ];
      auto found = fanout_find(l.fanout, l.count, id, [&](uint32_t i) -> const unsigned char* {
        if (read(l, l.c.oids.at + uint64_t(i) * GIT_OID_RAWSZ, at, sizeof at)) return at;
        unreadable = true;
        return nullptr;
      });
      if (found) return l.base + *found;
      if (unreadable) return std::nullopt;
    }
    return std::nullopt;
  }

  git_oid oid(uint32_t pos) const {
    const Layer& l = layer_of(pos);
    unsigned char raw[GIT_OID_RAWSZ] = {};
    read(l, l.c.oids.at + uint64_t(pos - l.base) * GIT_OID_RAWSZ, raw, sizeof raw);
    git_oid id;
    git_oid_fromraw(&id, raw);
    return id;
  }

  struct Record {
    int64_t time = 0;
    int64_t corrected = 0;  // corrected commit date
    uint32_t level = 0;     // topological level, 0 when not recorded
  };
  // The record of `pos` with its parents appended to `parents`; false when it cannot be read or
  // is malformed (a parent out of range, a corrected date past the overflow table).
  bool record(uint32_t pos, Record& out, std::vector<uint32_t>& parents) const {
    const Layer& l = layer_of(pos);
    unsigned char d[kGraphDataSize];
    unsigned char g[4];
    if (!l.c.gda2.at || !read(l, l.c.data.at + uint64_t(pos - l.base) * kGraphDataSize, d, sizeof d) ||
        !read(l, l.c.gda2.at + 4 * uint64_t(pos - l.base), g, sizeof g))
      return false;
    const uint64_t v = be64(d + GIT_OID_RAWSZ + 8);
    out.time = static_cast<int64_t>(v & ((uint64_t(1) << 34) - 1));
    out.level = static_cast<uint32_t>(v >> 34);
    uint64_t offset = be32(g);
    if (offset & 0x80000000u) {
      const uint64_t k = offset & 0x7fffffffu;
      unsigned char o[8];
      if (k >= l.c.gdo2.len / 8 || !read(l, l.c.gdo2.at + 8 * k, o, sizeof o)) return false;
      offset = be64(o);
      if (offset > (uint64_t(1) << 40)) return false;
    }
    out.corrected = out.time + static_cast<int64_t>(offset);
    return decode_parents(be32(d + 20), be32(d + 24), l.base + l.count, [&](uint64_t e, uint32_t& v) {
      unsigned char b[4];
      if (e >= l.c.edges.len / 4 || !read(l, l.c.edges.at + 4 * e, b, sizeof b)) return false;
      v = be32(b);
      return true;
    }, parents);
  }

  // Appends to `out` every commit of the graph whose time is later than `floor`, as (time,
  // position); false when there are more than `most` or the file cannot be read. Every record is
  // read, in blocks of 64 KiB, on one thread: the pass is bound by the copying of the reads, and
  // on a busy machine threads cost more in waiting to run than they save.
  bool newer_than(int64_t floor, size_t most, std::vector<std::pair<int64_t, uint32_t>>& out) const {
    return each_block(1, 1, [&](const Layer& l, uint32_t from, const unsigned char* d, uint32_t n) {
      for (uint32_t i = 0; i < n; ++i) {
        const int64_t t = static_cast<int64_t>(be64(d + size_t(i) * kGraphDataSize + GIT_OID_RAWSZ + 8) &
                                               ((uint64_t(1) << 34) - 1));
        if (t <= floor) continue;
        if (out.size() >= most) return false;
        out.emplace_back(t, l.base + from + i);
      }
      return true;
    });
  }

  // Whether no commit is older than any of its parents, so than any of its ancestors: first the
  // times and parents of every record into tables small enough for the processor's caches (on
  // several threads), then each commit against its parents. False too when a record is malformed.
  bool parents_never_newer(unsigned threads, size_t per_thread) const {
    std::unique_ptr<uint32_t[]> times(new uint32_t[total_]);
    std::unique_ptr<uint32_t[]> parents(new uint32_t[2 * size_t(total_)]);
    bool ok = each_block(threads, per_thread, [&](const Layer& l, uint32_t from, const unsigned char* d, uint32_t n) {
      for (uint32_t i = 0; i < n; ++i, d += kGraphDataSize) {
        const uint32_t pos = l.base + from + i;
        const uint64_t t = be64(d + GIT_OID_RAWSZ + 8) & ((uint64_t(1) << 34) - 1);
        if (t > UINT32_MAX) return false;  // beyond the year 2106 this table cannot tell
        times[pos] = static_cast<uint32_t>(t);
        parents[2 * size_t(pos)] = be32(d + 20);
        parents[2 * size_t(pos) + 1] = be32(d + 24);
      }
      return true;
    });
    if (!ok) return false;
    for (const Layer& l : layers_) {
      const uint32_t limit = l.base + l.count;
      std::vector<unsigned char> edges(l.c.edges.len);
      if (!edges.empty() && !read(l, l.c.edges.at, edges.data(), edges.size())) return false;
      for (uint32_t pos = l.base; pos < limit; ++pos) {
        const uint32_t t = times[pos], p1 = parents[2 * size_t(pos)], p2 = parents[2 * size_t(pos) + 1];
        if (p1 == kGraphNone) {
          if (p2 != kGraphNone) return false;
        } else if (p1 >= limit || times[p1] > t) {
          return false;
        } else if (p2 == kGraphNone) {
        } else if (!(p2 & 0x80000000u)) {
          if (p2 >= limit || times[p2] > t) return false;
        } else {
          for (size_t e = p2 & 0x7fffffffu;; ++e) {
            if (e >= edges.size() / 4) return false;
            const uint32_t v = be32(edges.data() + 4 * e);
            if ((v & 0x7fffffffu) >= limit || times[v & 0x7fffffffu] > t) return false;
            if (v & 0x80000000u) break;
          }
        }
      }
    }
    return true;
  }

 private:
  struct Layer {
    int fd = -1;
    uint64_t size = 0;
    GraphChunks c;
    unsigned char fanout[1024];
    uint32_t count = 0, base = 0;
  };

  GraphFile() = default;

  bool add_layer(int fd, const std::vector<std::string>& bases) {
    layers_.emplace_back();
    Layer& l = layers_.back();
    l.fd = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    l.size = static_cast<uint64_t>(st.st_size);
    unsigned char head[kGraphHeadMost];
    const size_t head_size = static_cast<size_t>(std::min<uint64_t>(l.size, sizeof head));
    if (!read(l, 0, head, head_size) || !read_chunk_table(head, l.size, l.c) || l.c.base_count != bases.size() ||
        !read(l, l.c.fanout.at, l.fanout, sizeof l.fanout) || !check_chunk_sizes(l.fanout, l.c))
      return false;
    if (!bases.empty()) {
      std::vector<unsigned char> ids(l.c.base.len);
      if (!read(l, l.c.base.at, ids.data(), ids.size()) || !bases_match(ids.data(), ids.size(), bases)) return false;
    }
    l.count = l.c.count;
    if (uint64_t(total_) + l.count >= kGraphNone) return false;
    l.base = total_;
    total_ += l.count;
    return true;
  }

  // Reads `len` bytes at `offset`; false (and the file marked failed) when they are not all there.
  bool read(const Layer& l, uint64_t offset, void* out, size_t len) const {
    auto* p = static_cast<unsigned char*>(out);
    while (len > 0) {
      ssize_t n = ::pread(l.fd, p, len, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return false;
      }
      p += n, offset += static_cast<uint64_t>(n), len -= static_cast<size_t>(n);
    }
    return true;
  }

  const Layer& layer_of(uint32_t pos) const { return layer_holding(layers_, pos); }

  // Calls `fn(layer, first, records, count)` for every block of records, read into a buffer of the
  // calling thread, on up to `threads` threads until one answers false; whether none did.
  template <typename Fn>
  bool each_block(unsigned threads, size_t per_thread, const Fn& fn) const {
    constexpr uint32_t kBlock = 1820;  // records in a block of 64 KiB
    std::atomic<bool> ok{true};
    std::atomic<uint32_t> next{0};
    auto run = [&] {
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(kBlock) * kGraphDataSize]);
      for (uint32_t from; ok.load(std::memory_order_relaxed) && (from = next.fetch_add(kBlock)) < total_;) {
        for (uint32_t pos = from, end = std::min(total_, from + kBlock); pos < end;) {
          const Layer& l = layer_of(pos);
          const uint32_t to = std::min(end, l.base + l.count);
          if (!read(l, l.c.data.at + uint64_t(pos - l.base) * kGraphDataSize, buffer.get(),
                    size_t(to - pos) * kGraphDataSize) ||
              !fn(l, pos - l.base, buffer.get(), to - pos)) {
            ok = false;
            return;
          }
          pos = to;
        }
      }
    };
    threads = static_cast<unsigned>(std::clamp<size_t>(total_ / std::max<size_t>(per_thread, 1), 1, threads));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& th : pool) th.join();
    return ok;
  }

  std::vector<Layer> layers_;
  uint32_t total_ = 0;
  mutable std::atomic<bool> failed_{false};
};

// ---- Commits read straight from the pack files --------------------------------------------------

// The parents and time of a commit's raw text, when it has the plain form that the library
// reads the same way (one tree line, parent lines, author and committer lines each with one
// e-mail and a plain time); nullopt otherwise, and the library reads that commit itself.
struct CommitHeader {
  int64_t time = 0;
  std::vector<git_oid> parents;
};

bool plain_signature_time(std::string_view line, int64_t& time) {
  if (std::count(line.begin(), line.end(), '<') != 1 || std::count(line.begin(), line.end(), '>') != 1) return false;
  size_t gt = line.find('>');
  if (gt < line.find('<')) return false;
  std::string_view tail = line.substr(gt + 1);  // " 1700000000 +0000"
  if (tail.size() < 1 + 1 + 6 || tail[0] != ' ') return false;
  std::string_view zone = tail.substr(tail.size() - 6);
  if (zone[0] != ' ' || (zone[1] != '+' && zone[1] != '-') ||
      zone.substr(2).find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  std::string_view digits = tail.substr(1, tail.size() - 7);
  if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  time = 0;
  for (char c : digits) time = time * 10 + (c - '0');
  return true;
}

bool parse_plain_commit(std::string_view text, CommitHeader& out) {
  auto line = [&](std::string_view& l) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;
    l = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    return true;
  };
  auto hex_line = [](std::string_view l, std::string_view key, git_oid& id) {
    if (l.size() != key.size() + GIT_OID_HEXSZ || l.substr(0, key.size()) != key) return false;
    std::string_view hex = l.substr(key.size());
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    return git_oid_fromstrn(&id, hex.data(), hex.size()) == 0;
  };
  std::string_view l;
  git_oid id;
  if (!line(l) || !hex_line(l, "tree ", id)) return false;
  out.parents.clear();
  for (;;) {
    if (!line(l)) return false;
    if (l.substr(0, 7) != "parent ") break;
    if (!hex_line(l, "parent ", id)) return false;
    out.parents.push_back(id);
  }
  int64_t ignored = 0;
  if (l.substr(0, 7) != "author " || !plain_signature_time(l, ignored)) return false;
  if (!line(l) || l.substr(0, 10) != "committer " || !plain_signature_time(l, out.time)) return false;
  return true;
}

// Every plain commit stored whole (not as a delta) in the repository's own pack files, read on
// several threads. Anything else is left to the library.
class PackCommits {
 public:
  struct Commit {
    git_oid id;
    int64_t time;
    uint32_t parent_begin, parent_count;
  };

  // At most `threads` threads, one for every `per_thread` entries of a pack.
  static std::unique_ptr<PackCommits> scan(const std::string& objects, unsigned threads, size_t per_thread) {
    auto out = std::make_unique<PackCommits>();
    std::string folder = objects + "pack/";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
      std::string name = d->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".idx") == 0) names.push_back(name.substr(0, name.size() - 4));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) out->scan_pack(folder + name, threads, per_thread);
    return out;
  }

  uint32_t size() const { return static_cast<uint32_t>(commits_.size()); }

  // The position of `id` among the scanned commits.
  std::optional<uint32_t> find(const git_oid& id) const {
    for (const Pack& pack : packs_) {
      const unsigned key = (unsigned(id.id[0]) << 8) | id.id[1];
      uint32_t lo = pack.buckets[key], hi = pack.buckets[key + 1];
      while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int cmp = std::memcmp(commits_[pack.begin + mid].id.id, id.id, GIT_OID_RAWSZ);
        if (cmp == 0) return pack.begin + mid;
        if (cmp < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
    }
    return std::nullopt;
  }
  const Commit& commit(uint32_t pos) const { return commits_[pos]; }
  const git_oid* parents(const Commit& c) const { return parents_.data() + c.parent_begin; }
  const std::vector<git_oid>& all_parents() const { return parents_; }

 private:
  struct Chunk {
    std::vector<Commit> commits;
    std::vector<git_oid> parents;
  };

  void scan_pack(const std::string& stem, unsigned threads, size_t per_thread) {
    auto idx = Mapping::open(stem + ".idx");
    auto pack = Mapping::open(stem + ".pack");
    if (!idx || !pack) return;
    const unsigned char* ip = idx->data();
    size_t isize = idx->size();
    // Index version 2: magic, version, fan-out, ids, CRCs, 31-bit offsets, 64-bit offsets.
    if (isize < 8 + 1024 + 2 * GIT_OID_RAWSZ || std::memcmp(ip, "\377tOc", 4) != 0 || be32(ip + 4) != 2) return;
    const unsigned char* fanout = ip + 8;
    uint32_t count = be32(fanout + 1020);
    if (!valid_fanout(fanout, count)) return;
    size_t fixed = 8 + 1024 + size_t(count) * (GIT_OID_RAWSZ + 4 + 4) + 2 * GIT_OID_RAWSZ;
    if (isize < fixed || (isize - fixed) % 8 != 0) return;
    const unsigned char* ids = fanout + 1024;
    const unsigned char* offsets = ids + size_t(count) * (GIT_OID_RAWSZ + 4);
    const unsigned char* large = offsets + size_t(count) * 4;
    size_t large_count = (isize - fixed) / 8;
    const unsigned char* pp = pack->data();
    size_t psize = pack->size();
    if (psize < 12 + GIT_OID_RAWSZ || std::memcmp(pp, "PACK", 4) != 0 || be32(pp + 8) != count) return;
    const size_t data_end = psize - GIT_OID_RAWSZ;

    const size_t kChunk = std::clamp<size_t>(per_thread / 16, 64, 4096);
    const size_t chunks = (size_t(count) + kChunk - 1) / kChunk;
    std::vector<Chunk> results(chunks);
    std::atomic<size_t> next{0};
    auto run = [&] {
      z_stream z{};
      if (inflateInit(&z) != Z_OK) return;
      std::string buffer;
      CommitHeader header;
      for (size_t c; (c = next.fetch_add(1)) < chunks;) {
        Chunk& out = results[c];
        for (size_t i = c * kChunk; i < std::min<size_t>(count, (c + 1) * kChunk); ++i) {
          uint64_t off = be32(offsets + 4 * i);
          if (off & 0x80000000u) {
            size_t k = off & 0x7fffffffu;
            if (k >= large_count) continue;
            off = be64(large + 8 * k);
          }
          if (off < 12 || off >= data_end) continue;
          const unsigned char* p = pp + off;
          const unsigned char* end = pp + data_end;
          unsigned char byte = *p++;
          if (((byte >> 4) & 7) != 1) continue;  // not a whole commit
          uint64_t size = byte & 15;
          unsigned shift = 4;
          while (byte & 0x80) {
            if (p >= end || shift > 56) break;
            byte = *p++;
            size |= uint64_t(byte & 0x7f) << shift;
            shift += 7;
          }
          if ((byte & 0x80) || size > (1u << 20)) continue;
          // The header lines come first: inflate a little, more only when they run longer.
          size_t want = std::min<uint64_t>(size, 1024);
          for (;;) {
            buffer.resize(want);
            inflateReset(&z);
            z.next_in = const_cast<unsigned char*>(p);
            z.avail_in = static_cast<uInt>(std::min<size_t>(end - p, UINT32_MAX));
            z.next_out = reinterpret_cast<unsigned char*>(buffer.data());
            z.avail_out = static_cast<uInt>(want);
            int rc = inflate(&z, Z_SYNC_FLUSH);
            bool ok = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) && z.avail_out == 0;
            if (!ok) break;
            std::string_view text(buffer.data(), want);
            if (parse_plain_commit(text, header)) {
              Commit commit;
              git_oid_fromraw(&commit.id, ids + i * GIT_OID_RAWSZ);
              commit.time = header.time;
              commit.parent_begin = static_cast<uint32_t>(out.parents.size());
              commit.parent_count = static_cast<uint32_t>(header.parents.size());
              out.parents.insert(out.parents.end(), header.parents.begin(), header.parents.end());
              out.commits.push_back(commit);
              break;
            }
            if (want == size) break;
            want = std::min<uint64_t>(size, want * 8);
          }
        }
      }
      inflateEnd(&z);
    };
    threads = static_cast<unsigned>(std::clamp<size_t>(count / per_thread, 1, threads));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& th : pool) th.join();

    // The chunks follow the index's order, so each pack's commits are sorted by id.
    Pack packed;
    packed.begin = static_cast<uint32_t>(commits_.size());
    for (auto& r : results) {
      uint32_t shift = static_cast<uint32_t>(parents_.size());
      for (Commit c : r.commits) {
        c.parent_begin += shift;
        commits_.push_back(c);
      }
      parents_.insert(parents_.end(), r.parents.begin(), r.parents.end());
      r = Chunk{};
    }
    // Positions by the ids' first two bytes narrow each search to a few entries.
    const uint32_t n = static_cast<uint32_t>(commits_.size()) - packed.begin;
    packed.buckets.assign(65537, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const unsigned char* raw = commits_[packed.begin + i].id.id;
      ++packed.buckets[((unsigned(raw[0]) << 8) | raw[1]) + 1];
    }
    for (size_t k = 1; k < packed.buckets.size(); ++k) packed.buckets[k] += packed.buckets[k - 1];
    if (n > 0) packs_.push_back(std::move(packed));
  }

  struct Pack {
    uint32_t begin = 0;
    std::vector<uint32_t> buckets;
  };
  std::vector<Pack> packs_;
  std::vector<Commit> commits_;
  std::vector<git_oid> parents_;
};

// The number of objects in the repository's pack files, from their indexes' headers.
uint64_t count_pack_objects(const std::string& objects) {
  uint64_t total = 0;
  std::string folder = objects + "pack/";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".idx") != 0) continue;
    int fd = open_regular(folder + name);
    if (fd < 0) continue;
    unsigned char head[8 + 1024];
    if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "\377tOc", 4) == 0)
      total += be32(head + 8 + 1020);
    ::close(fd);
  }
  ::closedir(dir);
  return total;
}

// The pack files as they stand (each index's name, size and time); empty without any.
std::string pack_files_key(const std::string& objects) {
  std::string folder = objects + "pack/";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return "";
  std::vector<std::string> parts;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".idx") != 0) continue;
    struct stat st;
    if (::stat((folder + name).c_str(), &st) != 0) continue;
    parts.push_back(name + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
                    std::to_string(st.st_mtim.tv_nsec));
  }
  ::closedir(dir);
  if (parts.empty()) return "";
  std::sort(parts.begin(), parts.end());
  std::string key = objects;
  for (const auto& part : parts) key += '\n' + part;
  return key;
}

// The last repository's pack files as read: about 55 bytes a commit.
struct KeptPacks {
  std::string key;
  std::shared_ptr<const PackCommits> packs;
};
std::mutex kept_packs_mutex;
KeptPacks kept_packs;

bool commit_graph_enabled(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    clear_git_error();
    return false;
  }
  ConfigPtr cfg(raw);
  int value = 1;
  if (git_config_get_bool(&value, cfg.get(), "core.commitgraph") < 0) clear_git_error();
  return value != 0;
}

// ---- The walk -----------------------------------------------------------------------------------

constexpr uint32_t kNoNode = UINT32_MAX;

// The library's time comparison: positive when `a` is older.
int time_cmp(int64_t a, int64_t b) { return a < b ? 1 : a > b ? -1 : 0; }

// A walk node's parents: up to two in the node itself (`a`, `b`), more in `extra` from index `a`.
template <typename Node>
void store_parents(Node& node, std::vector<uint32_t>& extra, const std::vector<uint32_t>& parents) {
  // A commit of more parents than this can count is beyond what the library reads.
  node.count = static_cast<uint16_t>(std::min<size_t>(parents.size(), UINT16_MAX));
  if (node.count <= 2) {
    node.a = node.count > 0 ? parents[0] : 0;
    node.b = node.count > 1 ? parents[1] : 0;
  } else {
    node.a = static_cast<uint32_t>(extra.size());
    extra.insert(extra.end(), parents.begin(), parents.begin() + node.count);
  }
}
template <typename Node>
void load_parents(const Node& node, const std::vector<uint32_t>& extra, std::vector<uint32_t>& out) {
  if (node.count <= 2) {
    out.assign({node.a, node.b});
    out.resize(node.count);
  } else {
    out.assign(extra.begin() + node.a, extra.begin() + node.a + node.count);
  }
}

// The library's heap insertion: `item` sifts up past strictly older parents only.
template <typename Cmp>
void heap_insert(std::vector<uint32_t>& heap, uint32_t item, const Cmp& cmp) {
  heap.push_back(item);
  size_t el = heap.size() - 1;
  while (el > 0) {
    size_t parent_el = (el - 1) >> 1;
    uint32_t parent = heap[parent_el];
    if (cmp(parent, item) <= 0) break;
    heap[el] = parent;
    el = parent_el;
  }
  heap[el] = item;
}

// The ordered history of one start commit. The library's walk first lists the reachable
// commits in the order it meets them (newest first through a queue ordered by time, equal times
// in insertion order), then feeds that list through its binary heap, whose pops give the final
// order; equal times come out as that heap leaves them. Here the heap is the same and is popped
// only as far as pages are asked for.
class Order final : public HistoryOrder {
 public:
  // Entry i of the walk's list is `table_ids[entries[i]]` (the commit-graph's and the pack
  // files' commits), or, with the top bit set, `others[entries[i] & ~top bit]`.
  Order(std::vector<git_oid> table_ids, std::vector<uint32_t> entries, std::vector<git_oid> others,
        std::vector<int64_t> times, OidSet shallow, bool complete)
      : table_ids_(std::move(table_ids)), entries_(std::move(entries)), others_(std::move(others)),
        times_(std::move(times)),
        shallow_(std::move(shallow)), complete_(complete) {
    heap_.reserve(entries_.size());
    for (uint32_t i = 0; i < entries_.size(); ++i) insert(i);
    popped_.reserve(std::min<size_t>(entries_.size(), 1024));
  }

  static constexpr uint32_t kOther = 0x80000000u;

  std::optional<git_oid> at(uint64_t k) override {
    std::lock_guard lock(mutex_);
    while (popped_.size() <= k && !heap_.empty()) popped_.push_back(pop());
    if (k >= popped_.size()) return std::nullopt;
    uint32_t e = entries_[popped_[k]];
    return (e & kOther) ? others_[e & ~kOther] : table_ids_[e];
  }
  const OidSet& shallow() const override { return shallow_; }
  bool complete() const { return complete_; }

 private:
  int cmp(uint32_t a, uint32_t b) const { return time_cmp(times_[a], times_[b]); }

  void insert(uint32_t item) {
    heap_insert(heap_, item, [this](uint32_t a, uint32_t b) { return cmp(a, b); });
  }

  uint32_t pop() {
    uint32_t top = heap_[0];
    if (heap_.size() > 1) {
      heap_[0] = heap_.back();
      heap_.pop_back();
      size_t el = 0;
      uint32_t parent = heap_[0];
      for (;;) {
        size_t kid_el = 2 * el + 1;
        if (kid_el >= heap_.size()) break;
        uint32_t kid = heap_[kid_el];
        if (kid_el + 1 < heap_.size() && cmp(kid, heap_[kid_el + 1]) > 0) kid = heap_[++kid_el];
        if (cmp(parent, kid) <= 0) break;
        heap_[el] = kid;
        el = kid_el;
      }
      heap_[el] = parent;
    } else {
      heap_.pop_back();
    }
    return top;
  }

  std::vector<git_oid> table_ids_;
  std::vector<uint32_t> entries_;
  std::vector<git_oid> others_;
  std::vector<int64_t> times_;
  OidSet shallow_;
  bool complete_;
  std::mutex mutex_;
  std::vector<uint32_t> heap_;
  std::vector<uint32_t> popped_;
};

class Walk {
 public:
  Walk(git_repository* repo, const HistoryOptions& options, OidSet shallow)
      : repo_(repo), options_(options), shallow_(std::move(shallow)),
        objects_(std::string(git_repository_commondir(repo)) + "objects/"),
        threads_(options.threads ? options.threads : scan_threads()),
        // A thread for every 64Ki entries, unless told how many: a small pack is read faster
        // than threads start.
        per_thread_(options.threads ? 1 : 65536) {
    if (options_.use_commit_graph && commit_graph_enabled(repo_)) graph_ = CommitGraph::open(objects_);
    graph_size_ = graph_ ? graph_->size() : 0;
    take_kept_packs();
  }

  std::shared_ptr<Order> run(const git_oid& start) {
    for (;;) {
      try {
        return walk(start);
      } catch (const ScanFirst&) {
        // A long history outside the commit-graph: read the pack files whole, then start over
        // so that every commit has one node.
        scan_packs();
      }
    }
  }

 private:
  struct ScanFirst {};

  // A commit's time and parents: up to two held here, more in parents_ from index `a`.
  struct Node {
    int64_t time = 0;
    uint32_t a = 0, b = 0;
    uint16_t count = 0;
    uint8_t state = 0;  // 0 unread, 1 read, 2 unreadable
    bool seen = false;
  };

  std::shared_ptr<Order> walk(const git_oid& start) {
    nodes_.assign(size_t(graph_size_) + pack_size_, Node{});
    if (graph_) read_graph();
    parents_.clear();
    extra_.clear();
    extra_ids_.clear();
    library_reads_ = 0;
    complete_ = true;

    std::vector<uint32_t> entries;
    std::vector<git_oid> others;
    std::vector<int64_t> times;
    uint32_t head = node_of(start);
    if (parse(head)) {
      // A queue ordered by newest time first, equal times by when they were queued.
      struct Item {
        int64_t time;
        uint64_t seq;
        uint32_t node;
      };
      auto later = [](const Item& a, const Item& b) { return a.time < b.time || (a.time == b.time && a.seq > b.seq); };
      std::priority_queue<Item, std::vector<Item>, decltype(later)> queue(later);
      uint64_t seq = 0;
      nodes_[head].seen = true;
      queue.push({nodes_[head].time, seq++, head});
      std::vector<uint32_t> parents;
      while (!queue.empty() && entries.size() + 1 < Order::kOther) {
        uint32_t n = queue.top().node;
        queue.pop();
        load_parents(nodes_[n], parents_, parents);
        for (uint32_t p : parents) {
          if (!parse(p)) continue;  // the library would fail the whole walk here
          if (nodes_[p].seen) continue;
          nodes_[p].seen = true;
          queue.push({nodes_[p].time, seq++, p});
        }
        if (n < graph_size_ + pack_size_) {
          entries.push_back(n);
        } else {
          entries.push_back(Order::kOther | static_cast<uint32_t>(others.size()));
          others.push_back(id_of(n));
        }
        times.push_back(nodes_[n].time);
      }
    }
    // The ids of the graph's and the packs' commits, copied in their own order rather than one
    // by one in the walk's scattered order.
    std::vector<git_oid> table_ids = graph_ ? graph_->ids() : std::vector<git_oid>();
    if (packs_) {
      table_ids.reserve(table_ids.size() + pack_size_);
      for (uint32_t i = 0; i < pack_size_; ++i) table_ids.push_back(packs_->commit(i).id);
    }
    return std::make_shared<Order>(std::move(table_ids), std::move(entries), std::move(others), std::move(times), shallow_,
                                   complete_);
  }

  // Reads the pack files and finds every scanned commit's parents among the nodes.
  // Reads the pack files (or takes the last reading of this repository's same pack files:
  // a new HEAD then costs only the commits made since).
  void scan_packs() {
    std::string key = options_.use_cache ? pack_files_key(objects_) : "";
    std::shared_ptr<const PackCommits> packs;
    if (!key.empty()) {
      std::lock_guard lock(kept_packs_mutex);
      if (kept_packs.key == key) packs = kept_packs.packs;
    }
    if (!packs) {
      packs = PackCommits::scan(objects_, threads_, per_thread_);
      if (!key.empty()) {
        std::lock_guard lock(kept_packs_mutex);
        kept_packs = {key, packs};
      }
    }
    use_packs(std::move(packs));
  }

  // Takes the kept reading of the pack files when it is still theirs.
  void take_kept_packs() {
    if (!options_.use_cache || !options_.use_pack_scan) return;
    std::string key = pack_files_key(objects_);
    std::shared_ptr<const PackCommits> packs;
    {
      std::lock_guard lock(kept_packs_mutex);
      if (key.empty() || kept_packs.key != key) return;
      packs = kept_packs.packs;
    }
    use_packs(std::move(packs));
  }

  void use_packs(std::shared_ptr<const PackCommits> packs) {
    packs_ = std::move(packs);
    pack_size_ = packs_->size();
    const auto& ids = packs_->all_parents();
    pack_parent_nodes_.assign(ids.size(), kNoNode);
    std::atomic<size_t> next{0};
    auto run = [&] {
      const size_t kStep = std::clamp<size_t>(per_thread_ / 8, 64, 8192);
      for (size_t from; (from = next.fetch_add(kStep)) < ids.size();)
        for (size_t i = from; i < std::min(ids.size(), from + kStep); ++i)
          pack_parent_nodes_[i] = table_node(ids[i]).value_or(kNoNode);
    };
    std::vector<std::thread> pool;
    const unsigned threads = static_cast<unsigned>(std::clamp<size_t>(ids.size() / per_thread_, 1, threads_));
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& th : pool) th.join();
  }

  git_oid id_of(uint32_t n) const {
    if (n < graph_size_) return graph_->oid(n);
    if (n - graph_size_ < pack_size_) return packs_->commit(n - graph_size_).id;
    return extra_ids_[n - graph_size_ - pack_size_];
  }

  // The node of a commit in the commit-graph or among the scanned ones.
  std::optional<uint32_t> table_node(const git_oid& id) const {
    if (graph_)
      if (auto pos = graph_->find(id)) return *pos;
    if (packs_)
      if (auto pos = packs_->find(id)) return graph_size_ + *pos;
    return std::nullopt;
  }

  uint32_t node_of(const git_oid& id) {
    if (auto n = table_node(id)) return *n;
    auto [it, added] = extra_.try_emplace(id, static_cast<uint32_t>(nodes_.size()));
    if (added) {
      nodes_.emplace_back();
      extra_ids_.push_back(id);
    }
    return it->second;
  }

  // Reads node `n`'s time and parents (once); false when the commit cannot be read.
  bool parse(uint32_t n) {
    if (nodes_[n].state) return nodes_[n].state == 1;
    bool ok = read(n);
    nodes_[n].state = ok ? 1 : 2;
    if (!ok) complete_ = false;
    return ok;
  }

  bool read(uint32_t n) {
    const bool boundary = !shallow_.empty() && shallow_.count(id_of(n)) > 0;
    std::vector<uint32_t>& parents = scratch_;
    parents.clear();
    if (n < graph_size_ && graph_->parents(n, parents)) {
      nodes_[n].time = graph_->time(n);
      if (boundary) parents.clear();
      set_parents(n, parents);
      return true;
    }
    parents.clear();
    if (n >= graph_size_ && n - graph_size_ < pack_size_) {
      const PackCommits::Commit& c = packs_->commit(n - graph_size_);
      nodes_[n].time = c.time;
      if (!boundary)
        for (uint32_t k = 0; k < c.parent_count; ++k) {
          uint32_t p = pack_parent_nodes_[c.parent_begin + k];
          parents.push_back(p != kNoNode ? p : node_of(packs_->parents(c)[k]));
        }
      set_parents(n, parents);
      return true;
    }
    if (!packs_ && options_.use_pack_scan && library_reads_ >= options_.scan_after) {
      // Reading every pack entry pays off once the commits are a fair share of the objects.
      if (!pack_objects_) pack_objects_ = count_pack_objects(objects_);
      if (library_reads_ >= *pack_objects_ / 1024) throw ScanFirst{};
    }
    ++library_reads_;
    const git_oid id = id_of(n);
    ::git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo_, &id) < 0) {
      clear_git_error();
      return false;
    }
    CommitPtr commit(raw);
    nodes_[n].time = static_cast<int64_t>(git_commit_time(raw));
    if (!boundary)
      for (unsigned i = 0, count = git_commit_parentcount(raw); i < count; ++i)
        parents.push_back(node_of(*git_commit_parent_id(raw, i)));
    set_parents(n, parents);
    return true;
  }

  void set_parents(uint32_t n, const std::vector<uint32_t>& parents) { store_parents(nodes_[n], parents_, parents); }

  // Every plain commit-graph record decoded into its node, on several threads (the records
  // are read in file order instead of the walk's scattered order); the rest are read as met.
  void read_graph() {
    std::atomic<uint32_t> next{0};
    auto run = [&] {
      const uint32_t kStep = static_cast<uint32_t>(std::clamp<size_t>(per_thread_ / 4, 64, 16384));
      for (uint32_t from; (from = next.fetch_add(kStep)) < graph_size_;)
        for (uint32_t pos = from; pos < std::min(graph_size_, from + kStep); ++pos) {
          Node& node = nodes_[pos];
          uint32_t count;
          if (!graph_->plain(pos, node.time, count, node.a, node.b)) continue;
          node.count = static_cast<uint16_t>(count);
          node.state = 1;
        }
    };
    unsigned threads = static_cast<unsigned>(std::clamp<size_t>(graph_size_ / per_thread_, 1, threads_));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& th : pool) th.join();
    // Commits of the shallow boundary are read as met, without their parents.
    for (const git_oid& id : shallow_)
      if (auto pos = graph_->find(id)) nodes_[*pos] = Node{};
  }

  git_repository* repo_;
  HistoryOptions options_;
  OidSet shallow_;
  std::string objects_;
  unsigned threads_;
  size_t per_thread_;
  std::unique_ptr<CommitGraph> graph_;
  uint32_t graph_size_ = 0;
  std::shared_ptr<const PackCommits> packs_;
  uint32_t pack_size_ = 0;
  std::vector<uint32_t> pack_parent_nodes_;
  uint32_t library_reads_ = 0;
  std::optional<uint64_t> pack_objects_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> parents_;
  std::vector<uint32_t> scratch_;
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> extra_;
  std::vector<git_oid> extra_ids_;
  bool complete_ = true;
};

// The order of a history the commit-graph covers, found only as far as pages ask. The library
// lists every reachable commit (the walk above), then feeds the whole list through its binary
// heap. Where one of the commits newer than a time T ends up in that heap, and the order in which
// they are popped, depend only on the list up to the last of them: a later, older commit sifts up
// past older ones only, and each pop sinks the heap's last element (older, when the heap is larger
// than the part the newer ones hold) below every newer one. So the same list walk runs only until
// no commit still unlisted can be newer than T; the heap of the commits listed so far is built
// exactly and popped while its top is newer than T, every older entry standing for an unknown
// older one. What bounds the unlisted commits: the graph's corrected commit dates (a commit's is
// at least its time and later than every ancestor's); else the times of the graph's newest
// commits, read in one pass (every commit not met is either among them or older than all of
// them); else, when no commit of the graph is older than a parent, the times of the commits the
// walk has queued. The graph's topological levels give the least size the whole heap has.
// Anything the graph does not answer plainly hands over to the whole walk. The graph is read a
// record at a time, and only the commits the walk meets take memory.
class LazyGraphOrder final : public HistoryOrder {
 public:
  static std::shared_ptr<LazyGraphOrder> make(git_repository* repo, const git_oid& start,
                                              const HistoryOptions& options) {
    if (!options.use_commit_graph || !commit_graph_enabled(repo)) return nullptr;
    std::string objects = std::string(git_repository_commondir(repo)) + "objects/";
    std::unique_ptr<GraphFile> graph = GraphFile::open(objects);
    if (!graph || !graph->has_corrected_dates()) return nullptr;
    auto out = std::shared_ptr<LazyGraphOrder>(new LazyGraphOrder(repo, start, options, std::move(graph)));
    if (!out->read_newer_commits(repo) || out->graph_->failed()) return nullptr;
    return out;
  }

  std::optional<git_oid> at(uint64_t k) override {
    std::lock_guard lock(mutex_);
    for (uint64_t target = std::max<uint64_t>({kFirstWalk, 2 * (k + 1), 2 * list_.size()}); !whole_ && k >= served_.size(); target *= 2) {
      // Deep into a history the whole walk, which reads the graph on several threads in file
      // order, is the faster.
      if (target > std::max<uint64_t>(graph_size_ / 32, kMostLazy) || !walk_until(target) || graph_->failed()) {
        take_whole_walk();
        break;
      }
      if (queue_.empty()) {
        // Every commit is listed: the library's heap itself.
        std::vector<git_oid> ids;
        ids.reserve(list_.size());
        for (uint32_t n : list_) ids.push_back(id_of(n));
        std::vector<uint32_t> entries(list_.size());
        for (uint32_t i = 0; i < entries.size(); ++i) entries[i] = i;
        if (graph_->failed()) {
          take_whole_walk();
          break;
        }
        whole_ = std::make_shared<Order>(std::move(ids), std::move(entries), std::vector<git_oid>(), list_times_,
                                         OidSet(), true);
        break;
      }
      pop_newer();
      // Corrected dates run ahead of the times where commits share a second.
      if (k >= served_.size() && read_newest()) pop_newer();
      if (k >= served_.size() && !parents_never_newer_) {
        parents_never_newer_ = graph_->parents_never_newer(threads_, per_thread_);
        if (*parents_never_newer_) pop_newer();
      }
    }
    if (!whole_ && k < served_.size()) {
      git_oid id = id_of(served_[k]);
      if (!graph_->failed()) return id;
      take_whole_walk();
    }
    if (!whole_) return std::nullopt;
    if (graph_) {
      // The whole order answers from here on: the walk's state and the graph's files go.
      graph_.reset();
      nodes_ = {};
      parents_ = {};
      queue_ = {};
      list_ = {};
      list_times_ = {};
      newest_ = {};
      served_ = {};
    }
    return whole_->at(k);
  }
  const OidSet& shallow() const override { return shallow_; }

 private:
  static constexpr uint64_t kFirstWalk = 256, kMostLazy = 16384;
  // Commits newer than the graph read one by one; more than this, and the whole walk (which
  // reads the pack files) is faster.
  static constexpr size_t kMostNewer = 4096;
  static constexpr uint32_t kLevelMax = 0x3fffffffu;

  struct Node {
    int64_t time = 0, corrected = 0;
    uint32_t a = 0, b = 0;  // up to two parents here, more in parents_ from index `a`
    uint32_t level = 0;
    uint16_t count = 0;
    uint8_t read = 0, seen = 0;
  };
  struct Item {
    int64_t time;
    uint64_t seq;
    uint32_t node;
  };
  // The walk's queue: newest time first, equal times by when they were queued.
  static bool later(const Item& a, const Item& b) { return a.time < b.time || (a.time == b.time && a.seq > b.seq); }

  LazyGraphOrder(git_repository* repo, const git_oid& start, const HistoryOptions& options,
                 std::unique_ptr<GraphFile> graph)
      : path_(git_repository_path(repo)), start_(start), options_(options), graph_(std::move(graph)),
        graph_size_(graph_->size()), threads_(options.threads ? options.threads : scan_threads()),
        per_thread_(options.threads ? 1 : 65536) {}

  // Reads the commits from the start down to the graph through the library (none, when the graph
  // is up to date); false when one cannot be read or there are too many.
  bool read_newer_commits(git_repository* repo) {
    std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> index;
    std::vector<std::vector<uint32_t>> parents;
    std::vector<int64_t> times;
    auto node_of = [&](const git_oid& id) {
      if (auto pos = graph_->find(id)) return *pos;
      auto [it, added] = index.try_emplace(id, graph_size_ + static_cast<uint32_t>(newer_ids_.size()));
      if (added) newer_ids_.push_back(id);
      return it->second;
    };
    const uint32_t head = node_of(start_);
    for (size_t i = 0; i < newer_ids_.size(); ++i) {
      if (i >= kMostNewer) return false;
      ::git_commit* raw = nullptr;
      if (git_commit_lookup(&raw, repo, &newer_ids_[i]) < 0) {
        clear_git_error();
        return false;
      }
      CommitPtr commit(raw);
      times.push_back(static_cast<int64_t>(git_commit_time(raw)));
      newer_bound_ = std::max(newer_bound_, times.back());
      newer_time_bound_ = std::max(newer_time_bound_, times.back());
      std::vector<uint32_t> ps;
      for (unsigned p = 0, count = git_commit_parentcount(raw); p < count; ++p) ps.push_back(node_of(*git_commit_parent_id(raw, p)));
      parents.push_back(std::move(ps));
    }
    // The newer commits' own nodes follow the graph's.
    for (size_t i = 0; i < newer_ids_.size(); ++i) {
      const uint32_t n = graph_size_ + static_cast<uint32_t>(i);
      for (uint32_t p : parents[i])
        if (p < graph_size_) {
          if (!read(p)) return false;
          newer_bound_ = std::max(newer_bound_, nodes_[p].corrected);
          newer_time_bound_ = std::max(newer_time_bound_, nodes_[p].time);
        }
      Node& node = nodes_[n];
      node.time = times[i];
      store_parents(node, parents_, parents[i]);
      node.read = 1;
    }
    if (!read(head)) return false;
    nodes_[head].seen = 1;
    note_level(head);
    queue_.push_back({nodes_[head].time, seq_++, head});
    return true;
  }

  git_oid id_of(uint32_t n) const { return n < graph_size_ ? graph_->oid(n) : newer_ids_[n - graph_size_]; }

  // A graph commit's time and parents; false when its record is not plain.
  bool read(uint32_t n) {
    Node& node = nodes_[n];
    if (node.read) return true;
    if (n >= graph_size_) return false;
    scratch_.clear();
    GraphFile::Record record;
    if (!graph_->record(n, record, scratch_)) return false;
    node.time = record.time;
    node.corrected = record.corrected;
    node.level = record.level;
    store_parents(node, parents_, scratch_);
    node.read = 1;
    return true;
  }

  void note_level(uint32_t n) {
    if (n < graph_size_) most_level_ = std::max(most_level_, nodes_[n].level);
  }

  // Lists commits as the library's walk does until `target` are listed or none is left; false
  // when the graph does not answer for one, or its dates or levels contradict its parents.
  bool walk_until(uint64_t target) {
    std::vector<uint32_t>& parents = walk_parents_;
    while (!queue_.empty() && list_.size() < target) {
      std::pop_heap(queue_.begin(), queue_.end(), later);
      const uint32_t n = queue_.back().node;
      queue_.pop_back();
      const Node node = nodes_[n];
      load_parents(node, parents_, parents);
      for (uint32_t p : parents) {
        if (!read(p)) return false;
        Node& parent = nodes_[p];
        if (n < graph_size_) {
          if (parent.corrected >= node.corrected) return false;
          if (node.level != 0 && node.level != kLevelMax && parent.level >= node.level) return false;
        }
        if (parent.seen) continue;
        parent.seen = 1;
        note_level(p);
        queue_.push_back({parent.time, seq_++, p});
        std::push_heap(queue_.begin(), queue_.end(), later);
      }
      list_.push_back(n);
      list_times_.push_back(node.time);
    }
    return true;
  }

  // Reads the times of every commit of the graph, keeping those of the newest ones: all later
  // than the walk's queue has reached, and (when not too many) those a good many pages further
  // down. False when that bounds nothing it did not bound before.
  bool read_newest() {
    int64_t reached = INT64_MIN;
    for (const Item& item : queue_) reached = std::max(reached, item.time);
    if (newest_failed_ || (newest_floor_ && *newest_floor_ <= reached)) return false;
    int64_t top = reached;
    for (int64_t t : list_times_) top = std::max(top, t);
    // The listed commits span top - reached; 64 times that is ahead for later pages.
    const int64_t ahead = static_cast<int64_t>(std::min<uint64_t>(uint64_t(top) - uint64_t(reached), uint64_t(1) << 56) * 64);
    const int64_t far = reached > INT64_MIN + ahead ? reached - ahead : INT64_MIN;
    for (int64_t floor : {far, reached}) {
      std::vector<std::pair<int64_t, uint32_t>> found;
      if (graph_->newer_than(floor, options_.newest_most, found)) {
        std::sort(found.begin(), found.end(), std::greater<>());
        newest_ = std::move(found);
        newest_floor_ = floor;
        return true;
      }
      if (graph_->failed() || ahead == 0) break;
    }
    newest_failed_ = true;
    return false;
  }

  // No commit unlisted is newer than this, by the times of the graph's newest commits read
  // (those not met yet), of the commits queued, and of the newer commits not met yet.
  int64_t newest_bound() {
    int64_t bound = *newest_floor_;
    for (const Item& item : queue_) bound = std::max(bound, item.time);
    for (size_t i = 0; i < newer_ids_.size(); ++i) {
      const Node& node = nodes_[graph_size_ + static_cast<uint32_t>(i)];
      if (!node.seen) bound = std::max(bound, node.time);
    }
    for (const auto& [time, pos] : newest_) {
      if (time <= bound) break;
      auto it = nodes_.find(pos);
      if (it == nodes_.end() || !it->second.seen) {
        bound = time;
        break;
      }
    }
    return bound;
  }

  // Pops the heap of the listed commits while its top is newer than every commit not listed.
  void pop_newer() {
    // No unlisted commit is newer than this.
    int64_t bound = INT64_MIN;
    const bool by_time = parents_never_newer_.value_or(false);
    for (const Item& item : queue_)
      bound = std::max(bound, item.node >= graph_size_ ? (by_time ? newer_time_bound_ : newer_bound_)
                              : by_time                ? item.time
                                                       : nodes_[item.node].corrected);
    if (newest_floor_) bound = std::min(bound, newest_bound());
    // The whole heap holds at least this many.
    const uint64_t least = std::max<uint64_t>(list_.size() + queue_.size(), uint64_t(most_level_) + newer_ids_.size());

    const size_t m = list_.size();
    auto cmp = [&](uint32_t a, uint32_t b) { return time_cmp(list_times_[a], list_times_[b]); };
    std::vector<uint32_t> heap;
    heap.reserve(m);
    for (uint32_t item = 0; item < m; ++item) heap_insert(heap, item, cmp);
    constexpr uint32_t kOlder = UINT32_MAX;
    uint64_t last_newer = 0;
    for (size_t el = 0; el < m; ++el) {
      if (list_times_[heap[el]] > bound)
        last_newer = el;
      else
        heap[el] = kOlder;
    }
    served_.clear();
    for (uint64_t popped = 0; m > 0 && heap[0] != kOlder; ++popped) {
      // The element moved to the top must be an older one.
      if (least < popped + 2 + last_newer) break;
      served_.push_back(list_[heap[0]]);
      size_t el = 0;
      for (;;) {
        size_t kid_el = 2 * el + 1;
        if (kid_el >= m) break;
        uint32_t left = heap[kid_el], right = kid_el + 1 < m ? heap[kid_el + 1] : kOlder;
        if (left == kOlder && right == kOlder) break;
        if (left == kOlder || (right != kOlder && cmp(left, right) > 0)) ++kid_el;
        heap[el] = heap[kid_el];
        el = kid_el;
      }
      heap[el] = kOlder;
    }
  }

  // Hands over to the walk of the whole history.
  void take_whole_walk() {
    served_.clear();
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, path_.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      clear_git_error();
      whole_ = std::make_shared<Order>(std::vector<git_oid>(), std::vector<uint32_t>(), std::vector<git_oid>(),
                                       std::vector<int64_t>(), OidSet(), false);
      return;
    }
    RepoPtr repo(raw);
    whole_ = Walk(repo.get(), options_, OidSet()).run(start_);
  }

  std::string path_;
  git_oid start_;
  HistoryOptions options_;
  std::unique_ptr<GraphFile> graph_;
  uint32_t graph_size_;
  std::vector<git_oid> newer_ids_;
  unsigned threads_;
  size_t per_thread_;
  // No commit the newer ones lead to is newer than this, by corrected dates and by times when
  // no graph commit is older than a parent.
  int64_t newer_bound_ = INT64_MIN, newer_time_bound_ = INT64_MIN;
  std::optional<bool> parents_never_newer_;
  // The graph's commits later than newest_floor_, newest first.
  std::vector<std::pair<int64_t, uint32_t>> newest_;
  std::optional<int64_t> newest_floor_;
  bool newest_failed_ = false;
  std::unordered_map<uint32_t, Node> nodes_;
  std::vector<uint32_t> parents_;
  std::vector<uint32_t> scratch_, walk_parents_;
  std::vector<Item> queue_;
  uint64_t seq_ = 0;
  uint32_t most_level_ = 0;
  std::vector<uint32_t> list_;
  std::vector<int64_t> list_times_;
  std::vector<uint32_t> served_;
  std::shared_ptr<Order> whole_;
  OidSet shallow_;
  std::mutex mutex_;
};

// The shallow boundary as the git folder's "shallow" file lists it, with the file's text.
OidSet read_shallow(const std::string& gitdir, std::string& text) {
  OidSet out;
  text = read_small_file(gitdir + "shallow").value_or(std::string());
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    git_oid id;
    if (line.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, line.data(), line.size()) == 0) out.insert(id);
  }
  return out;
}

// Kept orders, newest use first: one for each of a few repositories, about 40 bytes a commit.
struct Kept {
  std::string repository;
  std::string key;
  std::shared_ptr<HistoryOrder> order;
};
std::mutex kept_mutex;
std::list<Kept> kept;
constexpr size_t kKeptOrders = 4;

}  // namespace

std::shared_ptr<HistoryOrder> history_order(git_repository* repo, const git_oid& start,
                                            const HistoryOptions& options) {
  // Objects and the shallow boundary belong to the repository, not to one linked work tree.
  const std::string gitdir = git_repository_commondir(repo);
  std::string shallow_text;
  OidSet shallow = read_shallow(gitdir, shallow_text);
  // The history of one commit only changes when the shallow boundary moves.
  std::string key = gitdir + '\0' + oid_text(start) + '\0' + shallow_text;
  if (options.use_cache) {
    std::lock_guard lock(kept_mutex);
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (it->key == key) {
        kept.splice(kept.begin(), kept, it);
        return kept.front().order;
      }
  }
  // A history the commit-graph covers is ordered only as far as pages ask; the library's walk
  // of a shallow clone ends at its boundary, where the graph's levels and dates do not.
  std::shared_ptr<HistoryOrder> order;
  if (shallow.empty()) order = LazyGraphOrder::make(repo, start, options);
  bool complete = true;
  if (!order) {
    std::shared_ptr<Order> whole = Walk(repo, options, std::move(shallow)).run(start);
    complete = whole->complete();
    order = std::move(whole);
  }
  // A history with an unreadable commit may read differently once the object is there.
  if (options.use_cache && complete) {
    std::lock_guard lock(kept_mutex);
    // One order a repository: its earlier HEAD is rarely asked for again.
    kept.remove_if([&](const Kept& k) { return k.repository == gitdir; });
    kept.push_front({gitdir, key, order});
    if (kept.size() > kKeptOrders) kept.pop_back();
  }
  return order;
}

void forget_history_orders(bool pack_files_too) {
  {
    std::lock_guard lock(kept_mutex);
    kept.clear();
  }
  if (!pack_files_too) return;
  std::lock_guard lock(kept_packs_mutex);
  kept_packs = {};
}

}  // namespace gitcmd
