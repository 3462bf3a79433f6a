// Commits read straight from the repository's own pack files on several threads: for a long
// history outside the commit-graph, reading every pack entry is faster than reading commits one
// by one through the library.
#pragma once

#include <dirent.h>
#include <git2.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gitcmd/history/files.h"

namespace gitcmd::history {

// The parents and time of a commit's raw text, when it has the plain form that the library
// reads the same way (one tree line, parent lines, author and committer lines each with one
// e-mail and a plain time); nullopt otherwise, and the library reads that commit itself.
struct CommitHeader {
  int64_t time = 0;
  std::vector<git_oid> parents;
};

// Reads the header lines of a commit's raw text; false when they are not of the plain form.
bool parse_plain_commit(std::string_view text, CommitHeader& out);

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
uint64_t count_pack_objects(const std::string& objects);

// The pack files as they stand (each index's name, size and time); empty without any.
std::string pack_files_key(const std::string& objects);

// The last repository's pack files as read (about 55 bytes a commit), kept under the key of
// pack_files_key: the reading when `key` is still its key, else null.
std::shared_ptr<const PackCommits> kept_pack_reading(const std::string& key);
void keep_pack_reading(const std::string& key, std::shared_ptr<const PackCommits> packs);
void forget_pack_reading();

}  // namespace gitcmd::history
