// The order of git_log: every commit reachable from one commit, newest commit time first, with
// ties in exactly the order of the library's time-sorted revision walk. The library reads and
// sorts the whole history on every walk; this computes the same order from the repository's
// commit-graph file when it has one (parents and times without reading any commit object), and
// otherwise from its pack files read on several threads. Commits neither covers are read
// through the library. The order of one start commit never changes, so it is kept in memory and
// later pages cost nothing but their own entries. Nothing is written into the repository.
#pragma once

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace gitcmd {

struct OidHash {
  size_t operator()(const git_oid& id) const {
    size_t h;
    static_assert(sizeof h <= GIT_OID_RAWSZ);
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;

// Which shortcuts a walk may take; every combination gives the same order.
struct HistoryOptions {
  bool use_commit_graph = true;
  bool use_pack_scan = true;
  bool use_cache = true;
  // Commits read one by one through the library before the pack files are read whole: at
  // least this many, and one for every 1,024 objects they hold (a short history in a large pack
  // is read faster one by one).
  uint32_t scan_after = 500;
  unsigned threads = 0;  // 0: the machine's share
  // A history the commit-graph covers is ordered as far as pages ask; what bounds the commits
  // not yet met may be one pass over the graph's times, keeping the commits later than the walk
  // has reached: at most this many (more, and other bounds are tried).
  uint32_t newest_most = 65536;
};

class HistoryOrder {
 public:
  virtual ~HistoryOrder() = default;
  // The id at position `k` of the order; nullopt past its end. Safe from several threads.
  virtual std::optional<git_oid> at(uint64_t k) = 0;
  // The shallow boundary: commits the repository lists as having no parents here.
  virtual const OidSet& shallow() const = 0;
};

// The order of the commits reachable from `start` in `repo`. A commit that cannot be read is
// left out with the history only it leads to (the library's walk would fail as a whole); a
// commit of the shallow boundary has no parents, as the git program sees it.
std::shared_ptr<HistoryOrder> history_order(git_repository* repo, const git_oid& start,
                                            const HistoryOptions& options = {});

// Drops every kept order, and the kept reading of pack files unless told not to (benchmarks
// measure the first walk, and the walk of a new HEAD in the same repository, with it).
void forget_history_orders(bool pack_files_too = true);

}  // namespace gitcmd
