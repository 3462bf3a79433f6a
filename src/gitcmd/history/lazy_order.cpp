#include "gitcmd/history/lazy_order.h"

#include <algorithm>
#include <unordered_map>

#include "gitcmd/history/commit_graph.h"
#include "gitcmd/history/walk.h"
#include "gitcmd/repo.h"
#include "gitcmd/scan.h"

namespace gitcmd::history {

namespace {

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
    whole_ = walk_history(repo.get(), options_, OidSet(), start_);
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

}  // namespace

std::shared_ptr<HistoryOrder> lazy_graph_order(git_repository* repo, const git_oid& start, const HistoryOptions& options) {
  return LazyGraphOrder::make(repo, start, options);
}

}  // namespace gitcmd::history
