// The walk of a whole history as the library's time-sorted revision walk lists it, and the
// heap that orders that list: from the commit-graph's records and the pack files' commits, the
// rest read through the library.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gitcmd/history.h"

namespace gitcmd::history {

constexpr uint32_t kNoNode = UINT32_MAX;

// The library's time comparison: positive when `a` is older.
inline int time_cmp(int64_t a, int64_t b) { return a < b ? 1 : a > b ? -1 : 0; }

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

// The order of the commits reachable from `start`, by the walk of the whole history.
std::shared_ptr<Order> walk_history(git_repository* repo, const HistoryOptions& options, OidSet shallow,
                                    const git_oid& start);

}  // namespace gitcmd::history
