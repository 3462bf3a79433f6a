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

base::Result<Candidates> candidate_files(const std::string& root, const SearchQuery& q, SearchReport* report) {
  BASE_TRY(anchor, open_anchor(root));
  BASE_TRY(filters, build_glob_filters(q.include, q.exclude));
  BASE_TRY(entries, walk_entries(anchor.croot, q.include_hidden, nullptr, report ? &report->left_out : nullptr,
                                 report ? &report->not_entered : nullptr));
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

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What one byte of a text costs in a JSON string: control characters become escapes, two
// bytes for the five with a letter of their own, six for the others.
std::size_t json_byte_size(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b == '"' || b == '\\') return 2;
  if (b >= 0x20) return 1;
  return b == '\b' || b == '\f' || b == '\n' || b == '\r' || b == '\t' ? 2 : 6;
}

// The window of the hit's line that the reply carries.
SearchMatch windowed_match(const std::string& path, const LineHit& hit) {
  std::string_view line = hit.line_text;
  std::size_t begin = hit.byte_offset;
  for (std::size_t spent = 0; begin > 0 && spent + json_byte_size(line[begin - 1]) <= kHitTextBefore;) {
    spent += json_byte_size(line[--begin]);
  }
  while (begin < hit.byte_offset && is_continuation(line[begin])) ++begin;
  const std::size_t hit_end = hit.byte_offset + hit.byte_length;
  std::size_t end = hit.byte_offset;
  for (std::size_t spent = 0; end < hit_end && spent + json_byte_size(line[end]) <= kHitTextHit;) {
    spent += json_byte_size(line[end++]);
  }
  for (std::size_t spent = 0; end < line.size() && spent + json_byte_size(line[end]) <= kHitTextAfter;) {
    spent += json_byte_size(line[end++]);
  }
  while (end < line.size() && end > hit.byte_offset && is_continuation(line[end])) --end;
  SearchMatch m{path, hit.line, hit.column, hit.length, std::string(line.substr(begin, end - begin))};
  m.text_start = hit.column - 1 - static_cast<uint32_t>(count_chars(line.substr(begin, hit.byte_offset - begin)));
  m.cut_after = end < line.size();
  return m;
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
    out.hits.push_back(windowed_match(c.path, hit));
  }
  return out;
}

}  // namespace

std::size_t json_text_size(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += json_byte_size(c);
  return n;
}

base::Result<std::vector<SearchMatch>> search_files(const std::string& root, const SearchQuery& q,
                                                    SearchReport* report) {
  if (q.query.empty()) return std::vector<SearchMatch>();
  BASE_TRY(matcher, Matcher::create(q.query, q.case_sensitive, q.is_regex));
  BASE_TRY(candidates, candidate_files(root, q, report));
  const Anchor& anchor = candidates.anchor;
  const std::vector<Candidate>& files = candidates.files;

  const std::size_t n = files.size();
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  if (n < 64) threads = 1;
  // Hits found but not yet collected stay below this many (plus one file's worth per worker),
  // however long an early file takes: a worker waits for the collector before it takes another
  // file. It waits before taking one, never while holding one, so every file the collector waits
  // for is being searched; and once the collector has caught up with every file taken, nothing
  // is pending and the workers go on. Hits the collector drops (a file already searched under
  // another name) count as collected all the same. Files without hits cost nothing to hold, so
  // the workers rarely wait.
  const std::size_t pending_cap = 2 * kSearchHitCap;
  std::vector<FileHits> slots(n);
  std::vector<char> done(n, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> pending{0};  // hits found, not yet collected
  std::atomic<int> held_back{0};  // workers waiting for the collector to catch up
  bool collector_waits = false;    // under mu
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable file_done, caught_up;
  auto work = [&] {
    for (;;) {
      if (pending.load() >= pending_cap) {
        std::unique_lock<std::mutex> lock(mu);
        ++held_back;
        caught_up.wait(lock, [&] { return stop || pending.load() < pending_cap; });
        --held_back;
      }
      if (stop) return;
      std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      FileHits found = search_one(matcher, anchor, files[i]);
      pending += found.hits.size();
      std::lock_guard<std::mutex> lock(mu);
      slots[i] = std::move(found);
      done[i] = 1;
      if (collector_waits) file_done.notify_one();
    }
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    // The collecting thread is the last of `threads`.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  }

  std::vector<SearchMatch> out;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::size_t reply_size = 2;  // "[]"
  bool cut = false;
  for (std::size_t i = 0; i < n && out.size() < kSearchHitCap && !cut; ++i) {
    FileHits found;
    if (threads == 1) {
      found = search_one(matcher, anchor, files[i]);
    } else {
      {
        std::unique_lock<std::mutex> lock(mu);
        collector_waits = true;
        file_done.wait(lock, [&] { return done[i] != 0; });
        collector_waits = false;
        found = std::move(slots[i]);
      }
      pending -= found.hits.size();
      if (held_back.load() > 0) {
        std::lock_guard<std::mutex> lock(mu);
        caught_up.notify_all();
      }
    }
    if (!found.read || !seen.insert({found.dev, found.ino}).second) continue;
    const std::size_t path_size = found.hits.empty() ? 0 : json_text_size(found.hits.front().path);
    for (SearchMatch& m : found.hits) {
      if (out.size() >= kSearchHitCap) break;
      // The record's keys, numbers and punctuation take at most this much besides its texts.
      constexpr std::size_t kRecordFrame = 128;
      std::size_t size = kRecordFrame + path_size + json_text_size(m.line_text);
      if (reply_size + size > kSearchReplyBudget) {
        cut = true;
        break;
      }
      reply_size += size;
      out.push_back(std::move(m));
    }
  }
  if (report) report->cut = cut;
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    caught_up.notify_all();
  }
  for (std::thread& t : pool) t.join();
  return out;
}

}  // namespace fscmd
