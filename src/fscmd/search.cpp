#include "fscmd/search.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "fscmd/confine.h"
#include "fscmd/filters.h"
#include "fscmd/list.h"
#include "fscmd/read.h"

namespace fscmd {

base::Result<std::vector<Candidate>> candidate_files(const std::string& root, const SearchQuery& q) {
  BASE_TRY(croot, canonical_root(root));
  BASE_TRY(filters, build_glob_filters(q.include, q.exclude));
  BASE_TRY(entries, walk_entries(croot, q.include_hidden));
  std::vector<Candidate> out;
  for (const WalkEntry& e : entries) {
    if (e.is_dir || !filters.passes(e.path)) continue;
    std::string abs = join_path(croot, e.fs_path());
    if (e.is_symlink) {
      // A link is searched only when it leads to a place inside the workspace.
      char* resolved = realpath(abs.c_str(), nullptr);
      if (!resolved) continue;
      abs = resolved;
      free(resolved);
      if (!is_within(croot, abs)) continue;
    }
    out.push_back({e.path, std::move(abs)});
  }
  return out;
}

std::optional<std::string> load_candidate(const Candidate& c) {
  auto bytes = read_regular_file(c.abs, kSearchFileLimit, c.path);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

namespace {

std::vector<SearchMatch> search_one(const Matcher& matcher, const Candidate& c) {
  std::vector<SearchMatch> out;
  auto text = load_candidate(c);
  if (!text || !matcher.may_match(*text)) return out;
  for (const LineHit& hit : matcher.scan(*text)) {
    out.push_back({c.path, hit.line, hit.column, hit.length, std::string(hit.line_text)});
  }
  return out;
}

}  // namespace

base::Result<std::vector<SearchMatch>> search_files(const std::string& root, const SearchQuery& q) {
  if (q.query.empty()) return std::vector<SearchMatch>();
  BASE_TRY(matcher, Matcher::create(q.query, q.case_sensitive, q.is_regex));
  BASE_TRY(candidates, candidate_files(root, q));

  const std::size_t n = candidates.size();
  std::vector<std::vector<SearchMatch>> slots(n);
  std::vector<char> done(n, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  auto work = [&] {
    for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) {
      auto found = search_one(matcher, candidates[i]);
      std::lock_guard<std::mutex> lock(mu);
      slots[i] = std::move(found);
      done[i] = 1;
      cv.notify_all();
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  if (n < 64) threads = 1;
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  if (threads == 1) work();

  std::vector<SearchMatch> out;
  for (std::size_t i = 0; i < n && out.size() < kSearchHitCap; ++i) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done[i] != 0; });
    for (SearchMatch& m : slots[i]) {
      if (out.size() >= kSearchHitCap) break;
      out.push_back(std::move(m));
    }
  }
  stop = true;
  for (std::thread& t : pool) t.join();
  return out;
}

}  // namespace fscmd
