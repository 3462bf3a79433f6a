#include "gitcmd/history/walk.h"

#include <queue>
#include <thread>
#include <unordered_map>

#include "gitcmd/history/commit_graph.h"
#include "gitcmd/history/pack_reader.h"
#include "gitcmd/repo.h"
#include "gitcmd/scan.h"

namespace gitcmd::history {

namespace {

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
    std::shared_ptr<const PackCommits> packs = kept_pack_reading(key);
    if (!packs) {
      packs = PackCommits::scan(objects_, threads_, per_thread_);
      keep_pack_reading(key, packs);
    }
    use_packs(std::move(packs));
  }

  // Takes the kept reading of the pack files when it is still theirs.
  void take_kept_packs() {
    if (!options_.use_cache || !options_.use_pack_scan) return;
    if (std::shared_ptr<const PackCommits> packs = kept_pack_reading(pack_files_key(objects_))) use_packs(std::move(packs));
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

}  // namespace

std::shared_ptr<Order> walk_history(git_repository* repo, const HistoryOptions& options, OidSet shallow,
                                    const git_oid& start) {
  return Walk(repo, options, std::move(shallow)).run(start);
}

}  // namespace gitcmd::history
