// The fast form of git_status for large work trees: the index file is read directly, HEAD's
// tree is compared with it through the cached tree ids, and the work tree is examined on
// several threads, each with its own repository handle. Every comparison follows the rules of
// the library's own status (stat data, racy entries, content hashes through the repository's
// filters, its ignore rules), so the answer is the same; whatever the scan does not handle
// (submodules, case-folding or stat-ignoring configuration, nested repositories, special
// files, a path through a linked folder, an index form it does not read) makes it step aside
// and the library answers.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <unordered_map>

#include "base/utf8.h"
#include "gitcmd/index_file.h"
#include "gitcmd/repo.h"
#include <git2/sys/repository.h>

#include "gitcmd/scan.h"
#include "gitcmd/status.h"

namespace gitcmd {

namespace {

// Raised solely on the thread that called Scan::run(): the workers set a flag instead, because an
// exception that leaves a std::thread's function ends the process. scan_work_tree catches it and
// drops the Scan, so no half-filled result gets out.
struct Unsupported {};  // thrown inside the scan to hand the call to the library

// Selects the file-type bits of a mode: 0100755 & kTypeMask is 0100000, so executable and plain
// files share a type while a link (0120000) differs.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kGitlink = 0160000;

// A key that is missing and a value that is no boolean both end in `fallback`; the library's error
// is cleared so that it cannot surface later as the text of another failure.
bool config_flag(git_config* cfg, const char* name, bool fallback) {
  int value = 0;
  if (git_config_get_bool(&value, cfg, name) < 0) {
    clear_git_error();
    return fallback;
  }
  return value != 0;
}

using Letters = ScanLetters;

// The character before the name must be "/", so "docs/.gitattributes" matches (19 characters, the
// slash at index 4) and "my.gitattributes" does not.
bool is_attributes_file(const std::string& path) {
  static const std::string name = ".gitattributes";
  return path == name || (path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
                          path[path.size() - name.size() - 1] == '/');
}

// Runs fn(i) for i in [0, n) on `threads` threads; fn(thread, i) gets the thread's number.
void parallel_for(size_t n, unsigned threads, const std::function<void(unsigned, size_t)>& fn) {
  // Indices are handed out in blocks of 64 to keep contention on the counter low. With n = 130 the
  // blocks start at 0, 64 and 128, the last one covering 128 and 129; a start at or beyond n ends
  // that thread.
  std::atomic<size_t> next{0};
  auto run = [&](unsigned t) {
    for (;;) {
      size_t start = next.fetch_add(64);
      if (start >= n) return;
      for (size_t i = start; i < std::min(n, start + 64); ++i) fn(t, i);
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works as number 0, so only `threads` - 1 are started and one thread means
  // none are. `fn` must not throw on the started ones.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run, t);
  run(0);
  for (auto& th : pool) th.join();
}

// One status computation, good for a single run(). compare_head() fills the staged letters, walk()
// collects untracked candidates, and stat workers classify each index entry. What stat data cannot
// settle is hashed, candidates are tested against the ignore rules, and everything is merged by
// path. The repository handle is borrowed and stays on the calling thread; workers that need the
// library get handles of their own.
class Scan {
 public:
  Scan(git_repository* repo, IndexFile index, std::string workdir, bool trust_ctime, unsigned threads)
      : repo_(repo), index_(std::move(index)), workdir_(std::move(workdir)), trust_ctime_(trust_ctime),
        threads_(threads), nsec_((git_libgit2_features() & GIT_FEATURE_NSEC) != 0) {}

  // Throws Unsupported; returns the library's error texts as errors.
  base::Result<WorkTreeScan> run() {
    const auto& entries = index_.entries;
    // Submodules are refused and conflicts collected before anything else, since compare_dir()
    // consults conflicted_ to leave such paths without a staged letter.
    for (size_t i = 0; i < entries.size(); ++i) {
      if ((entries[i].mode & kTypeMask) == kGitlink) throw Unsupported{};
      if (entries[i].stage != 0) conflicted_.insert_or_assign(entries[i].path, true);
    }

    // Work-tree stat data of every unconflicted entry, on the worker threads, while this
    // thread compares HEAD with the index and walks the folders.
    std::vector<Outcome> outcome(entries.size(), Outcome::Clean);
    // Carries a worker's refusal back to this thread, which reads it only after the workers are
    // joined.
    std::atomic<bool> unsupported{false};
    // A thread per few thousand entries: on a small index, starting and scheduling threads
    // costs more than the stats themselves.
    const unsigned stat_threads =
        static_cast<unsigned>(std::clamp<size_t>((entries.size() + 2047) / 2048, 1, threads_));
    // Workers write only their own slot of `outcome` and the atomic flag, while compare_head() and
    // walk() write the members letters_, candidates_ and staged_touched_. The two sides share
    // index_ read-only, so no lock is needed as long as that split is kept.
    auto stat_all = [&] {
      parallel_for(entries.size(), stat_threads, [&](unsigned, size_t i) {
        if (entries[i].stage != 0) return;
        Outcome o = compare_work_file(entries[i]);
        if (o == Outcome::Unsupported) unsupported = true;
        outcome[i] = o;
      });
    };
    // With one stat thread (up to 2048 entries) nothing is started and the pass runs after the
    // walk; 2049 entries give (2049 + 2047) / 2048 = 2 threads.
    std::optional<std::thread> stat_pass;
    if (stat_threads > 1) stat_pass.emplace(stat_all);
    base::Status staged;
    try {
      staged = compare_head();
      walk("");
    } catch (...) {
      // The pass refers to locals of this function, and destroying a joinable std::thread
      // terminates the process, so it must be joined before the exception unwinds them.
      if (stat_pass) stat_pass->join();
      throw;
    }
    if (stat_pass)
      stat_pass->join();
    else
      stat_all();
    // A library error from the HEAD comparison is reported ahead of any refusal by the stat
    // workers.
    if (!staged) return staged.err();
    if (unsupported) throw Unsupported{};

    // Content checks and ignore rules, each worker with its own repository handle.
    std::vector<size_t> uncertain;
    for (size_t i = 0; i < entries.size(); ++i)
      if (outcome[i] == Outcome::Uncertain) uncertain.push_back(i);
    // Chars rather than vector<bool>: the latter packs neighbours into one word, and threads
    // writing adjacent elements would race.
    std::vector<char> ignored(candidates_.size(), 0);
    size_t work = uncertain.size() + candidates_.size();
    if (work > 0) {
      // One thread per started block of 64 items: 130 items need at most 3, so small jobs do not
      // pay for opening repositories they would not use.
      unsigned threads = static_cast<unsigned>(std::min<size_t>(threads_, (work + 63) / 64));
      std::vector<RepoPtr> repos(threads);
      std::vector<IndexPtr> attribute_indexes(threads);
      const char* gitdir = git_repository_path(repo_);
      for (unsigned t = 0; t < threads; ++t) {
        git_repository* raw = nullptr;
        if (git_repository_open(&raw, gitdir) < 0) {
          clear_git_error();
          throw Unsupported{};
        }
        repos[t].reset(raw);
        // Filters look attributes up through the repository's index: a small one with the
        // attribute files spares each thread a load of the whole index.
        auto small = in_memory_index(index_, {}, false);
        if (!small) throw Unsupported{};
        attribute_indexes[t] = std::move(*small);
        git_repository_set_index(raw, attribute_indexes[t].get());
      }
      // The two lists form one index range, hashes first. With 3 uncertain entries and 5
      // candidates, k = 4 is candidate 1.
      parallel_for(work, threads, [&](unsigned t, size_t k) {
        if (k < uncertain.size()) {
          const IndexFileEntry& e = entries[uncertain[k]];
          auto same = content_matches(repos[t].get(), e);
          if (!same) unsupported = true;
          // An unreadable file passes as Modified here only for the moment: the flag set above
          // discards the whole scan right after the loop.
          outcome[uncertain[k]] = same && *same ? Outcome::Clean : Outcome::Modified;
        } else {
          size_t c = k - uncertain.size();
          int is = 0;
          if (git_ignore_path_is_ignored(&is, repos[t].get(), candidates_[c].c_str()) < 0) {
            clear_git_error();
            unsupported = true;
          }
          ignored[c] = static_cast<char>(is);
        }
      });
      if (unsupported) throw Unsupported{};
    }

    WorkTreeScan out;
    // From here each outcome is Clean, Modified, Deleted or TypeChange. Indexing letters_ adds the
    // unstaged letter to an entry that may already hold a staged one, so a file staged and then
    // edited again keeps both.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].stage != 0) continue;
      if (outcome[i] == Outcome::Modified) letters_[entries[i].path].unstaged = 'M';
      if (outcome[i] == Outcome::Deleted) letters_[entries[i].path].unstaged = 'D';
      if (outcome[i] == Outcome::TypeChange) letters_[entries[i].path].unstaged = 'T';
      if (outcome[i] != Outcome::Clean) out.unstaged_paths.push_back(entries[i].path);
    }
    // Untracked files get a letter but are not added to unstaged_paths, which holds index entries
    // only.
    for (size_t c = 0; c < candidates_.size(); ++c)
      if (!ignored[c]) letters_[candidates_[c]].unstaged = 'A';
    // Conflicted paths were skipped by both comparisons, so they are added to both path lists
    // here.
    for (const auto& [path, yes] : conflicted_) {
      letters_[path].conflicted = true;
      out.unstaged_paths.push_back(path);
      staged_touched_.push_back(path);
    }
    std::sort(out.unstaged_paths.begin(), out.unstaged_paths.end());
    // compare_dir() records a folder's deletions after its other changes, so the list is out of
    // order; std::unique drops only adjacent duplicates and needs the sort first.
    std::sort(staged_touched_.begin(), staged_touched_.end());
    staged_touched_.erase(std::unique(staged_touched_.begin(), staged_touched_.end()), staged_touched_.end());
    out.staged_paths = std::move(staged_touched_);
    out.letters = std::move(letters_);
    out.attribute_files = attribute_files_;
    for (const auto& e : index_.entries)
      if (is_attributes_file(e.path)) out.attribute_files = true;
    // Moved last, because `entries` refers into index_ and the loops above still read it.
    out.index = std::move(index_);
    return out;
  }

 private:
  // Uncertain means that stat data alone cannot decide and the content must be hashed; Unsupported
  // makes run() give up.
  enum class Outcome : char { Clean, Modified, Deleted, TypeChange, Uncertain, Unsupported };

  // The library's comparison of an index entry with its work file's stat data.
  Outcome compare_work_file(const IndexFileEntry& e) const {
    // lstat looks at a link itself, not its target, but it does follow linked folders on the way;
    // walk() is what notices a link standing in a tracked folder's place.
    struct stat st;
    std::string full = workdir_ + e.path;
    if (::lstat(full.c_str(), &st) != 0) {
      // ENOTDIR means that a parent folder became a file, so the entry is gone just as with
      // ENOENT.
      if (errno == ENOENT || errno == ENOTDIR) return Outcome::Deleted;
      return Outcome::Unsupported;
    }
    uint32_t wmode;
    if (S_ISREG(st.st_mode))
      wmode = 0100000 | ((st.st_mode & 0100) ? 0755 : 0644);
    else if (S_ISLNK(st.st_mode))
      wmode = 0120000;
    else
      return Outcome::Unsupported;  // a folder or special file where a file was
    if ((wmode & kTypeMask) != (e.mode & kTypeMask)) return Outcome::TypeChange;
    // The index keeps sizes in 32 bits, so the work file's size is cut the same way: a file of 4
    // GiB + 10 bytes compares as 10.
    uint32_t wsize = static_cast<uint32_t>(st.st_size);
    // Sizes 10 and 12 prove a change without hashing. A recorded size of 0 does not, because git
    // also writes 0 to mark an entry whose stat data cannot be relied on; with an equal mode, such
    // an entry goes on to the content check.
    if (wmode != e.mode || wsize != e.size)
      return (e.size == 0 && wsize > 0 && wmode == e.mode) ? Outcome::Uncertain : Outcome::Modified;
    auto time_differs = [&](uint32_t s, uint32_t ns, const timespec& t) {
      return static_cast<int32_t>(s) != static_cast<int32_t>(t.tv_sec) ||
             (nsec_ && ns != static_cast<uint32_t>(t.tv_nsec));
    };
    int32_t wsec = static_cast<int32_t>(st.st_mtim.tv_sec);
    int32_t isec = static_cast<int32_t>(index_.mtime_s);
    // A file modified at or after the moment the index was written may have changed again without
    // its stat data showing it. Index 100.500 and file 100.700 is racy, file 100.200 is not;
    // without nanoseconds both are, as 100 <= 100. An index time of 0 turns the test off.
    bool racy = index_.mtime_s != 0 &&
                (nsec_ ? (isec < wsec || (isec == wsec && static_cast<uint32_t>(index_.mtime_ns) <=
                                                               static_cast<uint32_t>(st.st_mtim.tv_nsec)))
                       : isec <= wsec);
    // Differing stat data is only a suspicion: a `touch` changes the time and not the content, so
    // the hash decides.
    if (time_differs(e.mtime_s, e.mtime_ns, st.st_mtim) ||
        (trust_ctime_ && time_differs(e.ctime_s, e.ctime_ns, st.st_ctim)) ||
        e.ino != static_cast<uint32_t>(st.st_ino) || e.uid != static_cast<uint32_t>(st.st_uid) ||
        e.gid != static_cast<uint32_t>(st.st_gid) || racy)
      return Outcome::Uncertain;
    return Outcome::Clean;
  }

  // Whether the work file's content (through the repository's filters) is the index version;
  // nullopt when it cannot be read.
  std::optional<bool> content_matches(git_repository* repo, const IndexFileEntry& e) const {
    std::string full = workdir_ + e.path;
    git_oid id;
    if ((e.mode & kTypeMask) == 0120000) {
      std::string target(4096, '\0');
      ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      // readlink adds no terminator and cuts silently, so a completely filled buffer may be a
      // truncated target and counts as unreadable.
      if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
      // A link's blob is its target text, hashed without filters; this computes the id and stores
      // no object.
      if (git_odb_hash(&id, target.data(), static_cast<size_t>(n), GIT_OBJECT_BLOB) < 0) {
        clear_git_error();
        return std::nullopt;
      }
    } else if (git_repository_hashfile(&id, repo, full.c_str(), GIT_OBJECT_BLOB, e.path.c_str()) < 0) {
      clear_git_error();
      return std::nullopt;
    }
    return git_oid_equal(&id, &e.id) != 0;
  }

  // ---- HEAD against the index --------------------------------------------------------------

  base::Status compare_head() {
    const auto& entries = index_.entries;
    if (!has_head(repo_)) {
      mark_range_new(0, entries.size());
      return {};
    }
    BASE_TRY(tree, head_tree(repo_));
    const CacheTreeNode* cache = index_.cache_tree ? &*index_.cache_tree : nullptr;
    return compare_dir(tree.get(), cache, "", 0, entries.size());
  }

  // An equal tree id proves the whole folder identical, so compare_dir() can skip it unread. A
  // negative entry count marks a node invalidated by a later index change, whose id no longer
  // holds.
  static bool cache_matches(const CacheTreeNode* cache, const git_oid* id) {
    return cache && cache->entry_count >= 0 && git_oid_equal(&cache->id, id);
  }

  // End of the run of entries in [lo, hi) whose path starts with `prefix`.
  size_t prefix_end(const std::string& prefix, size_t lo, size_t hi) const {
    const auto& entries = index_.entries;
    // Binary search, valid because the index is sorted by path and the caller passes a `lo` that
    // itself starts with the prefix. For a/x, a/y, b with prefix "a/" the result is 2.
    return static_cast<size_t>(
        std::partition_point(entries.begin() + lo, entries.begin() + hi,
                             [&](const IndexFileEntry& e) { return e.path.compare(0, prefix.size(), prefix) == 0; }) -
        entries.begin());
  }

  void mark_staged(const std::string& path, char letter) {
    if (letter) letters_[path].staged = letter;
    staged_touched_.push_back(path);
  }

  void mark_range_new(size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i)
      if (index_.entries[i].stage == 0) mark_staged(index_.entries[i].path, 'A');
  }

  // Descends to single files, since the status lists files and not folders.
  base::Status mark_tree_deleted(git_tree* tree, const std::string& prefix) {
    for (size_t i = 0, n = git_tree_entrycount(tree); i < n; ++i) {
      const git_tree_entry* te = git_tree_entry_byindex(tree, i);
      std::string path = prefix + git_tree_entry_name(te);
      uint32_t mode = git_tree_entry_filemode(te);
      if ((mode & kTypeMask) == kGitlink) throw Unsupported{};
      if ((mode & kTypeMask) == 0040000) {
        git_tree* sub = nullptr;
        if (int rc = git_tree_lookup(&sub, repo_, git_tree_entry_id(te)); rc < 0) return git_err(rc);
        TreePtr owned(sub);
        BASE_CHECK(mark_tree_deleted(sub, path + "/"));
      } else {
        mark_staged(path, 'D');
      }
    }
    return {};
  }

  // Compares folder `prefix` of HEAD (tree) with index entries [lo, hi), all under `prefix`.
  base::Status compare_dir(git_tree* tree, const CacheTreeNode* cache, const std::string& prefix, size_t lo,
                           size_t hi) {
    // In an unchanged repository with a valid cache this ends the comparison at the top folder.
    if (cache_matches(cache, git_tree_id(tree))) return {};
    const auto& entries = index_.entries;
    // The tree's entries by name: files and folders apart.
    std::unordered_map<std::string_view, const git_tree_entry*> files, dirs;
    // The names and entry pointers kept in the maps belong to `tree`, which must outlive them.
    for (size_t i = 0, n = git_tree_entrycount(tree); i < n; ++i) {
      const git_tree_entry* te = git_tree_entry_byindex(tree, i);
      uint32_t mode = git_tree_entry_filemode(te);
      if ((mode & kTypeMask) == kGitlink) throw Unsupported{};
      ((mode & kTypeMask) == 0040000 ? dirs : files).emplace(git_tree_entry_name(te), te);
    }
    std::unordered_map<std::string_view, bool> seen_files, seen_dirs;
    size_t i = lo;
    while (i < hi) {
      std::string_view rest = std::string_view(entries[i].path).substr(prefix.size());
      size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        // A file of this folder, possibly with several conflict stages.
        size_t j = i;
        while (j < hi && entries[j].path == entries[i].path) ++j;
        // Noted even for a conflicted path, or the HEAD file would be reported as deleted below.
        seen_files[rest] = true;
        auto it = files.find(rest);
        if (conflicted_.count(entries[i].path) == 0) {
          const IndexFileEntry& e = entries[i];
          if (it == files.end()) {
            mark_staged(e.path, 'A');
          } else {
            uint32_t tmode = git_tree_entry_filemode(it->second);
            // A file turned link is "T"; 0100644 against 0100755 is the same type and ends as "M".
            if ((tmode & kTypeMask) != (e.mode & kTypeMask))
              mark_staged(e.path, 'T');
            else if (tmode != e.mode || !git_oid_equal(git_tree_entry_id(it->second), &e.id))
              mark_staged(e.path, 'M');
          }
        }
        i = j;
        continue;
      }
      std::string_view name = rest.substr(0, slash);
      std::string sub_prefix = prefix + std::string(name) + "/";
      // The entry at i has this prefix itself, so j > i and the loop always advances.
      size_t j = prefix_end(sub_prefix, i, hi);
      seen_dirs[name] = true;
      auto it = dirs.find(name);
      if (it == dirs.end()) {
        mark_range_new(i, j);
      } else {
        git_tree* sub = nullptr;
        if (int rc = git_tree_lookup(&sub, repo_, git_tree_entry_id(it->second)); rc < 0) return git_err(rc);
        TreePtr owned(sub);
        // Children are searched even when this folder's own node is invalid: a change invalidates
        // the folders above it, while untouched siblings can still be skipped. Without a node the
        // folder is compared entry by entry.
        const CacheTreeNode* child = nullptr;
        if (cache)
          for (const auto& c : cache->children)
            if (c.name == name) child = &c;
        BASE_CHECK(compare_dir(sub, child, sub_prefix, i, j));
      }
      i = j;
    }
    // Files and folders are tracked apart: when HEAD's file "a" became a folder holding "a/b", "a"
    // is listed as deleted here and "a/b" as added above.
    for (const auto& [name, te] : files)
      if (!seen_files.count(name)) mark_staged(prefix + std::string(name), 'D');
    for (const auto& [name, te] : dirs) {
      if (seen_dirs.count(name)) continue;
      git_tree* sub = nullptr;
      if (int rc = git_tree_lookup(&sub, repo_, git_tree_entry_id(te)); rc < 0) return git_err(rc);
      TreePtr owned(sub);
      BASE_CHECK(mark_tree_deleted(sub, prefix + std::string(name) + "/"));
    }
    return {};
  }

  // ---- untracked files -----------------------------------------------------------------------

  // Whether `path` is an index entry / a folder holding index entries.
  bool tracked_file(const std::string& path) const {
    const auto& entries = index_.entries;
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const IndexFileEntry& e, const std::string& p) { return e.path < p; });
    return it != entries.end() && it->path == path;
  }
  // The first entry not below "a/" in order is the only one to test: with "a-b" and "a/x" the
  // search lands on "a/x".
  bool tracked_dir(const std::string& dir_prefix) const {
    const auto& entries = index_.entries;
    auto it = std::lower_bound(entries.begin(), entries.end(), dir_prefix,
                               [](const IndexFileEntry& e, const std::string& p) { return e.path < p; });
    return it != entries.end() && it->path.compare(0, dir_prefix.size(), dir_prefix) == 0;
  }

  // Lists folder `rel` (with its trailing "/", "" for the top); `untracked` when no index
  // entry lies below it.
  void walk(const std::string& rel, bool untracked = false) {
    std::string full = workdir_ + rel;
    DIR* dir = ::opendir(full.c_str());
    if (!dir) throw Unsupported{};
    // Names are read in full and the handle closed before descending, so open handles do not pile
    // up with depth.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* d = ::readdir(dir)) {
      if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) continue;
      names.emplace_back(d->d_name, d->d_type);
    }
    ::closedir(dir);
    for (auto& [name, type] : names) {
      if (name == ".gitattributes") attribute_files_ = true;
      if (name == ".git") {
        if (rel.empty()) continue;
        throw Unsupported{};  // a nested repository
      }
      std::string path = rel + name;
      // Some file systems report no type in the listing. A special file stays DT_UNKNOWN after the
      // lstat and is refused below.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::lstat((workdir_ + path).c_str(), &st) != 0) throw Unsupported{};
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        std::string sub = path + "/";
        if (!untracked && tracked_dir(sub)) {
          if (tracked_file(path)) throw Unsupported{};
          walk(sub, false);
          continue;
        }
        if (!untracked && tracked_file(path)) throw Unsupported{};  // a folder where a file was
        int is = 0;
        // The trailing "/" lets folder-only patterns such as "build/" match. An ignored folder is
        // not entered at all; otherwise its files need no index lookups, hence `true`.
        if (git_ignore_path_is_ignored(&is, repo_, sub.c_str()) < 0) {
          clear_git_error();
          throw Unsupported{};
        }
        if (!is) walk(sub, true);
      } else if (type == DT_REG || type == DT_LNK) {
        if (!untracked) {
          if (tracked_file(path)) continue;
          if (tracked_dir(path + "/")) throw Unsupported{};  // a file or link where a folder was
        }
        // Only a candidate: run() tests it against the ignore rules later, on the workers.
        candidates_.push_back(path);
      } else {
        throw Unsupported{};
      }
    }
  }

  git_repository* repo_;
  IndexFile index_;
  std::string workdir_;
  bool trust_ctime_;
  unsigned threads_;
  bool nsec_;
  // Keyed by path, so staged, unstaged and conflict findings for one file meet in one record.
  std::map<std::string, Letters> letters_;
  // Used as a set: the key matters, the value is always true.
  std::map<std::string, bool> conflicted_;
  std::vector<std::string> candidates_;
  std::vector<std::string> staged_touched_;
  bool attribute_files_ = false;
};

}  // namespace

// Copies all stages of each entry in `paths`, plus every attributes file so that filters still
// apply. `paths` must be sorted, as binary_search relies on it. With `clear_times` the
// modification time becomes zero and no longer vouches for an ordinary file being unchanged.
std::optional<IndexPtr> in_memory_index(const IndexFile& index, const std::vector<std::string>& paths,
                                        bool clear_times) {
  git_index* raw = nullptr;
  if (git_index_new(&raw) < 0) return std::nullopt;
  IndexPtr out(raw);
  const auto& entries = index.entries;
  auto add = [&](const IndexFileEntry& it) {
    git_index_entry e;
    std::memset(&e, 0, sizeof e);
    e.ctime = {static_cast<int32_t>(it.ctime_s), it.ctime_ns};
    e.mtime = clear_times ? git_index_time{0, 0} : git_index_time{static_cast<int32_t>(it.mtime_s), it.mtime_ns};
    e.dev = it.dev;
    e.ino = it.ino;
    e.mode = it.mode;
    e.uid = it.uid;
    e.gid = it.gid;
    e.file_size = it.size;
    e.id = it.id;
    // Borrowed for the call only: git_index_add stores its own copy of the path.
    e.path = it.path.c_str();
    GIT_INDEX_ENTRY_STAGE_SET(&e, it.stage);
    return git_index_add(out.get(), &e) == 0;
  };
  for (const std::string& path : paths) {
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const IndexFileEntry& e, const std::string& p) { return e.path < p; });
    for (; it != entries.end() && it->path == path; ++it)
      if (!add(*it)) return std::nullopt;
  }
  for (const auto& e : entries)
    if (is_attributes_file(e.path) && !std::binary_search(paths.begin(), paths.end(), e.path))
      if (!add(e)) return std::nullopt;
  return out;
}

// hardware_concurrency() may return 0 when unknown, which becomes 1; 16 cores give 8.
unsigned scan_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Two levels of failure: nullopt means the library should answer instead, while an error inside
// the result is a real failure to report.
std::optional<base::Result<WorkTreeScan>> scan_work_tree(git_repository* repo, size_t min_entries) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return std::nullopt;
  git_config* raw_cfg = nullptr;
  if (git_repository_config_snapshot(&raw_cfg, repo) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  ConfigPtr cfg(raw_cfg);
  // The fallbacks are the values assumed for absent keys, so a repository that sets none of the
  // four is scanned.
  if (config_flag(cfg.get(), "core.ignorecase", false) || !config_flag(cfg.get(), "core.filemode", true) ||
      !config_flag(cfg.get(), "core.symlinks", true) || config_flag(cfg.get(), "core.ignorestat", false))
    return std::nullopt;
  bool trust_ctime = config_flag(cfg.get(), "core.trustctime", true);

  auto index = read_index_file(std::string(git_repository_path(repo)) + "index");
  if (!index || index->entries.size() < min_entries) return std::nullopt;
  try {
    Scan scan(repo, std::move(*index), wd, trust_ctime, scan_threads());
    return scan.run();
  } catch (const Unsupported&) {
    clear_git_error();
    return std::nullopt;
  }
}

std::optional<base::Result<GitStatus>> scan_status(git_repository* repo, size_t min_entries) {
  auto scanned = scan_work_tree(repo, min_entries);
  if (!scanned) return std::nullopt;
  // A real error is passed on, not turned into nullopt, so status_of() returns it without asking
  // the library again.
  if (!*scanned) return base::Result<GitStatus>(scanned->err());
  GitStatus status;
  status.empty_repo = !has_head(repo);
  for (auto& [path, l] : (*scanned)->letters) {
    GitFileStatus file;
    file.path = path;
    if (l.conflicted) {
      file.staged = "C";
      file.unstaged = "C";
    } else {
      // A letter of 0 means no change on that side and leaves the field unset.
      if (l.staged) file.staged = std::string(1, l.staged);
      if (l.unstaged) file.unstaged = std::string(1, l.unstaged);
    }
    if (!file.staged && !file.unstaged) continue;
    status.files.push_back(std::move(file));
  }
  std::stable_sort(status.files.begin(), status.files.end(),
                   [](const GitFileStatus& a, const GitFileStatus& b) { return a.path < b.path; });
  return base::Result<GitStatus>(std::move(status));
}

}  // namespace gitcmd
