#include "gitcmd/history.h"

#include <list>
#include <mutex>

#include "gitcmd/history/files.h"
#include "gitcmd/history/lazy_order.h"
#include "gitcmd/history/pack_reader.h"
#include "gitcmd/history/walk.h"
#include "gitcmd/repo.h"

namespace gitcmd {

namespace {

OidSet read_shallow(const std::string& gitdir, std::string& text) {
  OidSet out;
  text = history::read_small_file(gitdir + "shallow").value_or(std::string());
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
  if (shallow.empty()) order = history::lazy_graph_order(repo, start, options);
  bool complete = true;
  if (!order) {
    std::shared_ptr<history::Order> whole = history::walk_history(repo, options, std::move(shallow), start);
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
  if (pack_files_too) history::forget_pack_reading();
}

}  // namespace gitcmd
