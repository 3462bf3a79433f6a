#include "fscmd/search.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "fscmd/confine.h"
#include "fscmd/filters.h"
#include "fscmd/list.h"
#include "fscmd/read.h"

namespace fscmd {

base::Result<Candidates> candidate_files(const std::string& root, const SearchQuery& q) {
  BASE_TRY(anchor, open_anchor(root));
  BASE_TRY(filters, build_glob_filters(q.include, q.exclude));
  BASE_TRY(entries, walk_entries(anchor.croot, q.include_hidden));
  Candidates out{std::move(anchor), {}};
  const std::string& croot = out.anchor.croot;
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
    out.files.push_back({e.path, std::move(abs)});
  }
  return out;
}

std::optional<Loaded> load_candidate(const Anchor& a, const Candidate& c) {
  auto fd = open_resolved(a, c.abs, kReadOpenFlags, c.path);
  if (!fd) return std::nullopt;
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return std::nullopt;
  auto bytes = read_regular_fd(fd->get(), kSearchFileLimit, c.path);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  return Loaded{std::move(*bytes), st.st_dev, st.st_ino};
}

namespace {

struct FileHits {
  std::vector<SearchMatch> hits;
  dev_t dev = 0;
  ino_t ino = 0;
  bool read = false;
};

// The line as a hit keeps it: whole up to the hit's end, then at most kHitTextAfter bytes, cut
// at a character boundary.
std::string hit_text(const LineHit& hit) {
  std::string_view line = hit.line_text;
  std::size_t cut = hit.byte_offset + hit.byte_length + kHitTextAfter;
  if (cut >= line.size()) return std::string(line);
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut));
}

FileHits search_one(const Matcher& matcher, const Anchor& a, const Candidate& c) {
  FileHits out;
  auto loaded = load_candidate(a, c);
  if (!loaded) return out;
  out.read = true;
  out.dev = loaded->dev;
  out.ino = loaded->ino;
  if (!matcher.may_match(loaded->text)) return out;
  // No file can give more than the whole reply holds.
  for (const LineHit& hit : matcher.scan(loaded->text, kSearchHitCap)) {
    out.hits.push_back({c.path, hit.line, hit.column, hit.length, hit_text(hit)});
  }
  return out;
}

}  // namespace

base::Result<std::vector<SearchMatch>> search_files(const std::string& root, const SearchQuery& q) {
  if (q.query.empty()) return std::vector<SearchMatch>();
  BASE_TRY(matcher, Matcher::create(q.query, q.case_sensitive, q.is_regex));
  BASE_TRY(candidates, candidate_files(root, q));
  const Anchor& anchor = candidates.anchor;
  const std::vector<Candidate>& files = candidates.files;

  const std::size_t n = files.size();
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  if (n < 64) threads = 1;
  // Workers stay at most this many files ahead of the collector, so finished but uncollected
  // results stay few however long the first files take.
  const std::size_t window = 4 * static_cast<std::size_t>(threads);
  std::vector<FileHits> slots(n);
  std::vector<char> done(n, 0);
  std::atomic<std::size_t> next{0};
  std::size_t collected = 0;
  bool stop = false;
  std::mutex mu;
  std::condition_variable cv;
  auto work = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return stop || i < collected + window; });
        if (stop) return;
      }
      FileHits found = search_one(matcher, anchor, files[i]);
      std::lock_guard<std::mutex> lock(mu);
      slots[i] = std::move(found);
      done[i] = 1;
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  }

  std::vector<SearchMatch> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (std::size_t i = 0; i < n && out.size() < kSearchHitCap; ++i) {
    FileHits found;
    if (threads == 1) {
      found = search_one(matcher, anchor, files[i]);
    } else {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return done[i] != 0; });
      found = std::move(slots[i]);
      collected = i + 1;
      cv.notify_all();
    }
    if (!found.read || !seen.insert({found.dev, found.ino}).second) continue;
    for (SearchMatch& m : found.hits) {
      if (out.size() >= kSearchHitCap) break;
      out.push_back(std::move(m));
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    cv.notify_all();
  }
  for (std::thread& t : pool) t.join();
  return out;
}

}  // namespace fscmd
