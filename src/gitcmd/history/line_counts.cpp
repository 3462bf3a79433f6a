#include "gitcmd/history/line_counts.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "gitcmd/repo.h"
#include "gitcmd/scan.h"

namespace gitcmd::history {

namespace {

// The git program (and the library's diff) calls any file larger than this binary without
// reading it.
constexpr uint64_t kBigFile = uint64_t(512) << 20;
// Trees nested deeper than this (only a crafted repository has them) are left to the library:
// each level costs this thread's stack.
constexpr unsigned kMostDepth = 1024;

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Attribute files outside the work tree and the index: the repository's own, the user's and the
// system's, or one the configuration names.
bool outside_attribute_files(git_repository* repo) {
  if (attribute_files_outside_tree(repo)) return true;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    clear_git_error();
    return true;
  }
  ConfigPtr cfg(raw);
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, cfg.get(), "core.attributesfile") == 0) {
    git_config_entry_free(entry);
    return true;
  }
  clear_git_error();
  return false;
}

enum class Kind { tree, file, link, gitlink };

Kind kind_of(uint32_t mode) {
  switch (mode & 0170000) {
    case 0040000: return Kind::tree;
    case 0120000: return Kind::link;
    case 0160000: return Kind::gitlink;
    default: return Kind::file;
  }
}

// Lines as the git program counts them: a last line without a newline counts too.
uint64_t line_count(std::string_view text) {
  uint64_t n = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

int count_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto* counts = static_cast<LineCounts*>(payload);
  if (line->origin == GIT_DIFF_LINE_ADDITION) ++counts->additions;
  if (line->origin == GIT_DIFF_LINE_DELETION) ++counts->deletions;
  return 0;
}

using OdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;

// One side of a changed path: its bytes (a submodule's is the line the git program shows for
// it), and whether they count as binary.
struct Content {
  OdbObjectPtr object;
  std::string own;
  std::string_view bytes;
  bool binary = false;
};

// Counts commits on one thread with its own repository handle.
class Counter {
 public:
  Counter(git_repository* repo, bool outside_attributes) : repo_(repo), attributes_anywhere_(outside_attributes) {
    if (const char* wd = git_repository_workdir(repo)) workdir_ = wd;
  }

  std::optional<LineCounts> count(const CountRequest& request) {
    if (!odb_) {
      git_odb* raw = nullptr;
      if (git_repository_odb(&raw, repo_) < 0) {
        clear_git_error();
        return std::nullopt;
      }
      odb_.reset(raw);
    }
    ::git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo_, &request.commit) < 0) {
      clear_git_error();
      return std::nullopt;
    }
    CommitPtr commit(raw);
    git_oid tree = *git_commit_tree_id(raw);
    std::optional<git_oid> parent_tree;
    if (!request.boundary && git_commit_parentcount(raw) > 0) {
      ::git_commit* parent = nullptr;
      if (git_commit_parent(&parent, raw, 0) < 0) {
        clear_git_error();
        return std::nullopt;
      }
      parent_tree = *git_commit_tree_id(parent);
      git_commit_free(parent);
    }
    counts_ = {};
    failed_ = false;
    depth_ = 0;
    path_.clear();
    compare(parent_tree ? &*parent_tree : nullptr, &tree);
    if (failed_) {
      clear_git_error();
      return std::nullopt;
    }
    return counts_;
  }

 private:
  using OdbPtr = GitPtr<git_odb, git_odb_free>;

  struct Entry {
    const char* name;
    size_t len;
    git_oid id;
    uint32_t mode;
  };

  static Entry entry_of(const git_tree_entry* e) {
    const char* name = git_tree_entry_name(e);
    return {name, std::strlen(name), *git_tree_entry_id(e), static_cast<uint32_t>(git_tree_entry_filemode_raw(e))};
  }

  // The order of a tree's entries: a subtree's name sorts as if it ended in '/'.
  static int order(const Entry& a, const Entry& b) {
    const size_t n = std::min(a.len, b.len);
    if (int c = std::memcmp(a.name, b.name, n)) return c;
    const unsigned ca = a.len > n ? static_cast<unsigned char>(a.name[n]) : kind_of(a.mode) == Kind::tree ? '/' : 0;
    const unsigned cb = b.len > n ? static_cast<unsigned char>(b.name[n]) : kind_of(b.mode) == Kind::tree ? '/' : 0;
    return ca < cb ? -1 : ca > cb ? 1 : 0;
  }

  TreePtr tree(const git_oid* id) {
    if (!id) return TreePtr();
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo_, id) < 0) failed_ = true;
    return TreePtr(raw);
  }

  // Compares two trees (null: none) under path_.
  void compare(const git_oid* old_id, const git_oid* new_id) {
    if (failed_ || (old_id && new_id && git_oid_equal(old_id, new_id))) return;
    if (depth_ >= kMostDepth) {
      failed_ = true;
      return;
    }
    ++depth_;
    compare_entries(old_id, new_id);
    --depth_;
  }

  void compare_entries(const git_oid* old_id, const git_oid* new_id) {
    TreePtr a = tree(old_id), b = tree(new_id);
    if (failed_) return;
    const size_t na = a ? git_tree_entrycount(a.get()) : 0, nb = b ? git_tree_entrycount(b.get()) : 0;
    size_t i = 0, j = 0;
    while ((i < na || j < nb) && !failed_) {
      std::optional<Entry> ea, eb;
      if (i < na) ea = entry_of(git_tree_entry_byindex(a.get(), i));
      if (j < nb) eb = entry_of(git_tree_entry_byindex(b.get(), j));
      const int c = !ea ? 1 : !eb ? -1 : order(*ea, *eb);
      if (c < 0) {
        side(&*ea, nullptr);
        ++i;
      } else if (c > 0) {
        side(nullptr, &*eb);
        ++j;
      } else {
        if (!git_oid_equal(&ea->id, &eb->id) || ea->mode != eb->mode) side(&*ea, &*eb);
        ++i, ++j;
      }
    }
  }

  // A path present on one side or changed between them; both sides are trees, or neither is.
  void side(const Entry* old_e, const Entry* new_e) {
    const Entry& e = old_e ? *old_e : *new_e;
    const size_t mark = path_.size();
    path_.append(e.name, e.len);
    if (kind_of(e.mode) == Kind::tree) {
      path_ += '/';
      compare(old_e ? &old_e->id : nullptr, new_e ? &new_e->id : nullptr);
    } else {
      file(old_e, new_e);
    }
    path_.resize(mark);
  }

  // How the attributes treat path_: 0 no say, 1 binary, 2 text; -1 when they cannot be read.
  int attribute() {
    if (!attributes_anywhere_ && !work_attribute_files()) return 0;
    const char* value = nullptr;
    if (git_attr_get(&value, repo_, 0, path_.c_str(), "diff") < 0) return -1;
    switch (git_attr_value(value)) {
      case GIT_ATTR_VALUE_UNSPECIFIED: return 0;
      case GIT_ATTR_VALUE_FALSE: return 1;
      case GIT_ATTR_VALUE_TRUE: return 2;
      default: return driver_binary(value);
    }
  }

  // A named diff driver changes the counts only when configured to call its files binary (its
  // other settings name functions or programs the counts do not use).
  int driver_binary(const std::string& name) {
    auto [it, added] = drivers_.try_emplace(name, 0);
    if (!added) return it->second;
    if (!config_) {
      git_config* raw = nullptr;
      if (git_repository_config_snapshot(&raw, repo_) < 0) return it->second = -1;
      config_.reset(raw);
    }
    int binary = 0;
    if (git_config_get_bool(&binary, config_.get(), ("diff." + name + ".binary").c_str()) < 0) {
      clear_git_error();
      binary = 0;
    }
    return it->second = binary ? 1 : 0;
  }

  // Whether an attribute file lies in the work tree in a folder of path_.
  bool work_attribute_files() {
    if (workdir_.empty()) return false;
    for (size_t slash = 0;; ++slash) {
      std::string folder = path_.substr(0, slash);
      auto [it, added] = work_folders_.try_emplace(folder, false);
      if (added) it->second = file_exists(workdir_ + folder + ".gitattributes");
      if (it->second) return true;
      slash = path_.find('/', slash);
      if (slash == std::string::npos) return false;
    }
  }

  bool read(const Entry& e, Content& out, int attribute) {
    if (kind_of(e.mode) == Kind::gitlink) {
      out.own = "Subproject commit " + oid_text(e.id) + "\n";
      out.bytes = out.own;
      out.binary = attribute == 1;
      return true;
    }
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, odb_.get(), &e.id) < 0 || type != GIT_OBJECT_BLOB) return false;
    if (size > kBigFile && attribute != 2) {
      out.binary = true;
      return true;
    }
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb_.get(), &e.id) < 0) return false;
    out.object.reset(raw);
    out.bytes = std::string_view(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
    out.binary = attribute == 1 || (attribute != 2 && looks_binary(out.bytes));
    return true;
  }

  void file(const Entry* old_e, const Entry* new_e) {
    ++counts_.files;
    // A change of mode alone has no lines.
    if (old_e && new_e && git_oid_equal(&old_e->id, &new_e->id)) return;
    const int attr = attribute();
    if (attr < 0) {
      failed_ = true;
      return;
    }
    Content a, b;
    if ((old_e && !read(*old_e, a, attr)) || (new_e && !read(*new_e, b, attr))) {
      failed_ = true;
      return;
    }
    if (a.binary || b.binary) return;
    if (!old_e) {
      counts_.additions += line_count(b.bytes);
    } else if (!new_e) {
      counts_.deletions += line_count(a.bytes);
    } else {
      git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
      opts.context_lines = 0;
      opts.interhunk_lines = 0;
      opts.flags = GIT_DIFF_FORCE_TEXT;
      if (git_diff_buffers(a.bytes.data(), a.bytes.size(), nullptr, b.bytes.data(), b.bytes.size(), nullptr, &opts,
                           nullptr, nullptr, nullptr, count_line, &counts_) < 0)
        failed_ = true;
    }
  }

  git_repository* repo_;
  OdbPtr odb_;
  bool attributes_anywhere_;
  std::string workdir_;
  std::unordered_map<std::string, bool> work_folders_;
  ConfigPtr config_;
  std::unordered_map<std::string, int> drivers_;
  std::string path_;
  LineCounts counts_;
  unsigned depth_ = 0;
  bool failed_ = false;
};

}  // namespace

std::vector<std::optional<LineCounts>> count_commit_lines(git_repository* repo,
                                                          const std::vector<CountRequest>& requests,
                                                          unsigned threads) {
  std::vector<std::optional<LineCounts>> out(requests.size());
  if (requests.empty()) return out;
  // The git program reads attribute files from the work tree (one only the index holds has no
  // say) and from outside it.
  const bool outside = outside_attribute_files(repo);
  const std::string path = git_repository_path(repo);
  threads = std::clamp<unsigned>(threads ? threads : scan_threads(), 1, static_cast<unsigned>(requests.size()));
  std::atomic<size_t> next{0};
  auto run = [&](git_repository* own) {
    Counter counter(own, outside);
    for (size_t i; (i = next.fetch_add(1)) < requests.size();) out[i] = counter.count(requests[i]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t)
    pool.emplace_back([&] {
      // The library's objects are not to be shared between threads: each has a handle of its own.
      git_repository* raw = nullptr;
      if (git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
        clear_git_error();
        return;
      }
      RepoPtr own(raw);
      run(own.get());
    });
  run(repo);
  for (auto& th : pool) th.join();
  return out;
}

}  // namespace gitcmd::history
