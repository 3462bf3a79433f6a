// The repository's commit-graph file (one file, or a chain of layers): for every commit it
// covers, its parents (as positions in the graph), its commit time, and the corrected dates and
// levels the lazy order bounds unlisted commits with. Read mapped whole, or a record at a time.
#pragma once

#include <git2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "gitcmd/history/files.h"

namespace gitcmd::history {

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
bool read_chunk_table(const unsigned char* p, size_t size, GraphChunks& c);

// With the fan-out table read: the number of commits, and whether the chunks agree with it.
// Chunks of corrected dates that do not are dropped.
bool check_chunk_sizes(const unsigned char* fanout, GraphChunks& c);

// Whether a layer's BASE chunk names the layers below it, `bases` (hashes as text).
bool bases_match(const unsigned char* ids, uint64_t len, const std::vector<std::string>& bases);

// The layers of a split commit-graph in `folder`, lowest first; none when its chain file is
// missing or malformed.
std::vector<std::string> graph_chain(const std::string& folder);

// Whether the repository's configuration lets a commit-graph be used.
bool commit_graph_enabled(git_repository* repo);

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

}  // namespace gitcmd::history
