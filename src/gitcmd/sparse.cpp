#include "gitcmd/sparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "gitcmd/repo.h"

namespace gitcmd {

namespace {

// A pattern file beyond this is not read: every path then counts as inside.
constexpr size_t kMostPatternBytes = 1 << 20;

std::optional<bool> config_bool(git_config* cfg, const char* name) {
  int value = 0;
  if (!cfg || git_config_get_bool(&value, cfg, name) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  return value != 0;
}

// The work tree's own configuration file, which `git sparse-checkout` writes its settings into
// and the library does not read; none unless the repository turns it on and it is a regular
// file (a named pipe there would never end a read).
ConfigPtr worktree_config(git_repository* repo, git_config* cfg) {
  if (!config_bool(cfg, "extensions.worktreeconfig").value_or(false)) return nullptr;
  const std::string path = std::string(git_repository_path(repo)) + "config.worktree";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, path.c_str()) < 0) {
    clear_git_error();
    return nullptr;
  }
  return ConfigPtr(raw);
}

// The whole of a regular file of at most `most` bytes; a FIFO or device where the file belongs
// is not waited on.
std::optional<std::string> read_bounded_file(const std::string& path, size_t most) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= most) {
    std::string text;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || text.size() + static_cast<size_t>(n) > most) break;
      if (n == 0) {
        out = std::move(text);
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

SparseCheckout SparseCheckout::of(git_repository* repo) {
  SparseCheckout out;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    clear_git_error();
    return out;
  }
  ConfigPtr cfg(raw);
  ConfigPtr own = worktree_config(repo, cfg.get());
  auto flag = [&](const char* name) {
    return config_bool(own.get(), name).value_or(config_bool(cfg.get(), name).value_or(false));
  };
  out.enabled_ = flag("core.sparsecheckout");
  if (!out.enabled_) return out;
  out.expect_files_outside_ = flag("sparse.expectfilesoutsideofpatterns");
  // The pattern file belongs to each work tree's own git folder.
  if (auto text = read_bounded_file(std::string(git_repository_path(repo)) + "info/sparse-checkout", kMostPatternBytes)) {
    out.patterns_ = walk::GlobList::from_ignore_text(*text);
    out.have_patterns_ = true;
  }
  return out;
}

bool SparseCheckout::includes(std::string_view path) const {
  if (!enabled_ || !have_patterns_) return true;
  // The path itself as a file, then each folder above it, until a pattern decides; nothing
  // deciding leaves the path outside.
  bool is_dir = false;
  for (std::string_view rel = path; !rel.empty();) {
    const size_t slash = rel.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    switch (patterns_.match(rel, name, is_dir)) {
      case walk::Verdict::kIgnore: return true;  // a positive pattern: inside
      case walk::Verdict::kKeep: return false;   // a negated one: outside
      case walk::Verdict::kNone: break;
    }
    if (slash == std::string_view::npos) break;
    rel = rel.substr(0, slash);
    is_dir = true;
  }
  return false;
}

bool ignore_files_only_in_index(git_repository* repo, git_index* index) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return false;
  static constexpr std::string_view kName = ".gitignore";
  for (size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!(e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
    std::string_view path = e->path;
    if (path.size() < kName.size() || path.substr(path.size() - kName.size()) != kName ||
        (path.size() > kName.size() && path[path.size() - kName.size() - 1] != '/'))
      continue;
    struct stat st;
    if (::lstat((std::string(wd) + e->path).c_str(), &st) != 0) return true;
  }
  return false;
}

std::string outside_sparse_refusal(const std::string& path) {
  return "'" + path + "' is outside the sparse-checkout definition and is not updated in the index — " +
         "`git add --sparse` stages it anyway, or widen the sparse-checkout patterns";
}

}  // namespace gitcmd
