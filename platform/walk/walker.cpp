#include "walk/walker.h"

#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace walk {

namespace {

// Reads a small file whole; nothing for anything that is not a readable regular file. Opened
// without blocking so that a FIFO named like an ignore file cannot stall the walk.
std::string read_rules_file(int dirfd, const char* name) {
  int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return {};
  std::string out;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (64 << 20)) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = read(fd, out.data() + got, out.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  close(fd);
  return out;
}

std::string read_rules_path(const std::string& path) { return read_rules_file(AT_FDCWD, path.c_str()); }

bool exists_nofollow(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string parent_of(const std::string& dir) {
  std::size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// A path value as git expands it: "~" or "~/..." from HOME, "~user/..." from that user's home
// folder; nothing when the user is unknown (git refuses such a value).
std::optional<std::string> expand_user_path(const std::string& value, const std::optional<std::string>& home) {
  if (value.empty() || value[0] != '~') return value;
  std::size_t slash = value.find('/');
  std::string user = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : value.substr(slash);
  if (user.empty()) {
    if (!home) return std::nullopt;
    return *home + rest;
  }
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
  return pw.pw_dir + rest;
}

// A repository's git folder ("own": a linked work tree's own one) and the folder it shares
// with its main work tree, where the config and info/exclude live; empty without a repository
// at `top`.
struct GitDirs {
  std::string own;
  std::string common;
};

GitDirs git_dirs_of(const std::string& top) {
  std::string dotgit = join(top, ".git");
  struct stat st;
  if (lstat(dotgit.c_str(), &st) != 0) return {};
  std::string gitdir = dotgit;
  if (S_ISREG(st.st_mode)) {
    std::string text = read_rules_path(dotgit);
    if (text.rfind("gitdir:", 0) != 0) return {};
    gitdir = trim(std::string_view(text).substr(7));
    if (gitdir.empty()) return {};
    if (gitdir[0] != '/') gitdir = join(top, gitdir);
  }
  GitDirs out{gitdir, gitdir};
  std::string common = trim(read_rules_path(join(gitdir, "commondir")));
  if (!common.empty()) out.common = common[0] == '/' ? common : join(gitdir, common);
  return out;
}

// Reads core.excludesFile from git config files with git's own syntax: sections and keys in any
// case, quoted values with their escapes, a value continued on the next line by a trailing "\",
// comments, and "[include] path = ..." read in place (relative to the including file's folder),
// at most ten files deep as git allows. The files are untrusted: a line git would refuse ends
// the file's reading, and only regular files are read (a FIFO cannot stall it).
class ConfigReader {
 public:
  std::optional<std::string> excludes_file;
  bool excludes_bad = false;  // the last value set cannot be used (a "~user" git cannot expand)

  // Past git's include depth (git refuses the whole configuration then) or an include count
  // no configuration needs, nothing more is read and no setting is used.
  bool gave_up = false;

  // The repository's git folder as found and with its links resolved, which "gitdir:"
  // conditions are matched against; none outside a repository.
  std::vector<std::string> git_dirs;
  // The branch HEAD names, which "onbranch:" conditions are matched against; none when HEAD is
  // detached or there is no repository.
  std::optional<std::string> branch;
  // HOME as the lookup read it, for "~/".
  std::optional<std::string> home;

  void read_file(const std::string& path, int depth) {
    if (gave_up) return;
    if (depth > kMaxIncludeDepth || ++files_read_ > kMaxFiles) {
      gave_up = true;
      return;
    }
    std::string text = read_rules_path(path);
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    Parser p{text};
    std::string section;
    std::optional<std::string> sub;
    for (;;) {
      int c = p.next();
      if (c < 0) return;
      if (c == '\n' || isspace(c)) continue;
      if (c == '#' || c == ';') {
        p.skip_line();
        continue;
      }
      if (c == '[') {
        if (!p.section(section, sub)) return;
        continue;
      }
      if (!isalpha(c)) return;
      std::string key(1, static_cast<char>(tolower(c)));
      std::optional<std::string> value;
      if (!p.key_and_value(key, value)) return;
      if (section == "core" && !sub && key == "excludesfile") {
        if (!value) return;  // a key without "=" is no path
        auto expanded = expand_user_path(*value, home);
        excludes_bad = !expanded;
        excludes_file = expanded ? *expanded : "";
      } else if (((section == "include" && !sub) || (section == "includeif" && sub && applies(*sub, dir))) &&
                 key == "path" && value && !value->empty()) {
        auto expanded = expand_user_path(*value, home);
        if (!expanded) continue;
        std::string target = (*expanded)[0] == '/' ? *expanded : dir + *expanded;
        read_file(target, depth + 1);
      }
    }
  }

 private:
  // Whether an "[includeIf]" condition holds: "gitdir:" and "gitdir/i:" as git reads them (the
  // pattern taken from the including file's folder after "./", from HOME after "~/", found at
  // any depth when relative, everything below a folder when it ends in "/"), and "onbranch:"
  // (the branch's short name, everything below a name ending in "/"). Other conditions are not
  // evaluated and do not hold.
  bool applies(const std::string& cond, const std::string& dir) const {
    if (cond.rfind("onbranch:", 0) == 0) {
      std::string pattern = cond.substr(9);
      if (!branch || pattern.empty()) return false;
      if (pattern.back() == '/') pattern += "**";
      return wildmatch(pattern, *branch);
    }
    bool fold = cond.rfind("gitdir/i:", 0) == 0;
    if (!fold && cond.rfind("gitdir:", 0) != 0) return false;
    std::string pattern = cond.substr(fold ? 9 : 7);
    if (pattern.rfind("~/", 0) == 0) {
      auto expanded = expand_user_path(pattern, home);
      if (!expanded) return false;
      pattern = *expanded;
    } else if (pattern.rfind("./", 0) == 0) {
      pattern = dir + pattern.substr(2);
    } else if (pattern.empty() || pattern[0] != '/') {
      pattern = "**/" + pattern;
    }
    if (!pattern.empty() && pattern.back() == '/') pattern += "**";
    auto lower = [](std::string t) {
      for (char& ch : t) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      return t;
    };
    if (fold) pattern = lower(pattern);
    for (const std::string& g : git_dirs) {
      if (wildmatch(pattern, fold ? lower(g) : g)) return true;
    }
    return false;
  }

  static constexpr int kMaxIncludeDepth = 10;
  static constexpr int kMaxFiles = 1000;
  int files_read_ = 0;

  struct Parser {
    const std::string& t;
    std::size_t i = 0;

    // The next character, "\r\n" read as "\n"; -1 at the end.
    int next() {
      if (i >= t.size()) return -1;
      unsigned char c = static_cast<unsigned char>(t[i++]);
      if (c == '\r' && i < t.size() && t[i] == '\n') c = static_cast<unsigned char>(t[i++]);
      return c;
    }
    void skip_line() {
      int c;
      do c = next();
      while (c >= 0 && c != '\n');
    }
    // After "[": the section's name in lower case and its subsection ("[core \"x\"]"), whose
    // "\" takes the next character as it is.
    bool section(std::string& name, std::optional<std::string>& sub) {
      name.clear();
      sub.reset();
      for (;;) {
        int c = next();
        if (c < 0 || c == '\n') return false;
        if (c == ']') return true;
        if (isspace(c)) {
          do c = next();
          while (c == ' ' || c == '\t');
          if (c != '"') return false;
          sub.emplace();
          for (;;) {
            c = next();
            if (c < 0 || c == '\n') return false;
            if (c == '"') return next() == ']';
            if (c == '\\' && ((c = next()) < 0 || c == '\n')) return false;
            *sub += static_cast<char>(c);
          }
        }
        if (!isalnum(c) && c != '-' && c != '.') return false;
        name += static_cast<char>(tolower(c));
      }
    }
    // After a key's first letter: the rest of the key (lower case) and its value, if any.
    bool key_and_value(std::string& key, std::optional<std::string>& value) {
      int c;
      for (;;) {
        c = next();
        if (c < 0 || c == '\n') return true;
        if (!isalnum(c) && c != '-') break;
        key += static_cast<char>(tolower(c));
      }
      while (c == ' ' || c == '\t') c = next();
      if (c < 0 || c == '\n') return true;
      if (c == '#' || c == ';') {
        skip_line();
        return true;
      }
      if (c != '=') return false;
      value.emplace();
      std::string& v = *value;
      bool quote = false, comment = false;
      std::size_t spaces = 0;
      for (;;) {
        c = next();
        if (c < 0 || c == '\n') return !quote;
        if (comment) continue;
        if (isspace(c) && !quote) {
          if (!v.empty()) ++spaces;
          continue;
        }
        if (!quote && (c == ';' || c == '#')) {
          comment = true;
          continue;
        }
        v.append(spaces, ' ');
        spaces = 0;
        if (c == '\\') {
          c = next();
          if (c == '\n') continue;
          if (c == 't') c = '\t';
          else if (c == 'b') c = '\b';
          else if (c == 'n') c = '\n';
          else if (c != '\\' && c != '"') return false;
          v += static_cast<char>(c);
          continue;
        }
        if (c == '"') {
          quote = !quote;
          continue;
        }
        v += static_cast<char>(c);
      }
    }
  };
};

// One folder's rules. Folders above the root match paths with `prefix` (the way from that
// folder down to the root) put in front; folders inside the walk drop their own path (`strip`
// bytes) from the front.
struct Level {
  std::string prefix;
  std::size_t strip = 0;
  bool above = false;
  GlobList dot_ignore;
  GlobList git_ignore;
  GlobList exclude;
  bool empty() const { return dot_ignore.empty() && git_ignore.empty() && exclude.empty(); }
};

class Walker {
 public:
  Walker(const std::string& root, const std::function<Next(const Entry&)>& visit, const IgnoreTextSeen& seen)
      : root_(root), visit_(visit), gitignore_seen_(seen) {}

  std::size_t run() {
    load_outer_rules();
    std::string rel;
    descend(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), root_, rel, 0);
    return not_entered_;
  }

 private:
  struct Listed {
    std::size_t name_at;
    std::size_t name_len;
    unsigned char type;
  };

  Verdict decide(std::string_view rel, std::string_view name, bool is_dir) {
    auto check = [&](const Level& level, const GlobList& list) -> Verdict {
      if (list.empty()) return Verdict::kNone;
      if (!level.above) return list.match(rel.substr(level.strip), name, is_dir);
      if (!list.has_anchored()) return list.match(rel, name, is_dir);
      scratch_.assign(level.prefix);
      scratch_.append(rel);
      return list.match(scratch_, name, is_dir);
    };
    for (auto list : {&Level::dot_ignore, &Level::git_ignore, &Level::exclude}) {
      for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        Verdict v = check(*it, (*it).*list);
        if (v != Verdict::kNone) return v;
      }
    }
    if (!global_.empty()) {
      if (global_prefix_.empty() || !global_.has_anchored()) return global_.match(rel, name, is_dir);
      scratch_.assign(global_prefix_);
      scratch_.append(rel);
      return global_.match(scratch_, name, is_dir);
    }
    return Verdict::kNone;
  }

  // Rules that come from outside the walked folders: ignore files above the root up to the
  // repository's top folder, that repository's exclude file and the user's global file.
  void load_outer_rules() {
    std::string top;
    if (!exists_nofollow(join(root_, ".git"))) {
      std::vector<Level> above;
      std::string dir = root_;
      std::string down;  // from `dir` to the root, ending in "/"
      while (dir != "/") {
        std::string name = dir.substr(dir.find_last_of('/') + 1);
        down = name + "/" + down;
        dir = parent_of(dir);
        Level level;
        level.above = true;
        level.prefix = down;
        level.dot_ignore = GlobList::from_ignore_text(read_rules_path(join(dir, ".ignore")));
        level.git_ignore = GlobList::from_ignore_text(read_rules_path(join(dir, ".gitignore")));
        bool repo = exists_nofollow(join(dir, ".git"));
        if (repo) {
          level.exclude = GlobList::from_ignore_text(read_rules_path(exclude_file_of(dir)));
          top = dir;
          global_prefix_ = down;
        }
        if (!level.empty()) above.push_back(std::move(level));
        if (repo) break;
      }
      levels_.assign(std::make_move_iterator(above.rbegin()), std::make_move_iterator(above.rend()));
    }
    global_ = GlobList::from_ignore_text(read_rules_path(global_excludes_path(top.empty() ? root_ : top)));
  }

  // Lists the folder open as `fd` (taking it over), at `abs` and `rel` ("" or ending in "/"),
  // `depth` folders below the root.
  void descend(int fd, const std::string& abs, std::string& rel, int depth) {
    if (fd < 0) return;
    // The names are read whole first, and the listing's buffer is let go before the folders
    // below are entered: a chain thousands deep holds one descriptor per level, nothing more.
    int dirfd = dup(fd);
    DIR* dir = dirfd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
      // Opened but not listed: out of descriptors or memory at this depth. What it holds is
      // missing from the walk, so it counts as a folder not entered.
      close(fd);
      if (dirfd >= 0) close(dirfd);
      ++not_entered_;
      return;
    }
    std::string names;
    std::vector<Listed> listed;
    bool has_git = false, has_gitignore = false, has_ignore = false;
    while (dirent* d = readdir(dir)) {
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      std::size_t len = strlen(n);
      if (len == 4 && memcmp(n, ".git", 4) == 0) {
        has_git = true;
        continue;
      }
      if (len == 10 && memcmp(n, ".gitignore", 10) == 0) has_gitignore = true;
      if (len == 7 && memcmp(n, ".ignore", 7) == 0) has_ignore = true;
      listed.push_back({names.size(), len, d->d_type});
      names.append(n, len);
    }
    closedir(dir);

    Level level;
    level.strip = rel.size();
    if (has_ignore) level.dot_ignore = GlobList::from_ignore_text(read_rules_file(dirfd, ".ignore"));
    if (has_gitignore) {
      std::string text = read_rules_file(dirfd, ".gitignore");
      if (gitignore_seen_) gitignore_seen_(std::string_view(rel).substr(0, rel.empty() ? 0 : rel.size() - 1), text);
      level.git_ignore = GlobList::from_ignore_text(text);
    }
    if (has_git && !abs.empty()) level.exclude = GlobList::from_ignore_text(read_rules_path(exclude_file_of(abs)));
    bool pushed = !level.empty();
    if (pushed) levels_.push_back(std::move(level));

    std::string child_abs;
    for (const Listed& item : listed) {
      std::string_view name(names.data() + item.name_at, item.name_len);
      unsigned char type = item.type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        std::string cname(name);
        if (fstatat(dirfd, cname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      bool is_dir = type == DT_DIR;
      std::size_t mark = rel.size();
      rel.append(name);
      if (decide(rel, name, is_dir) == Verdict::kIgnore) {
        rel.resize(mark);
        continue;
      }
      Entry entry{rel, std::string_view(rel).substr(mark), is_dir, type == DT_LNK};
      if (visit_(entry) == Next::kStop) stopped_ = true;
      // Folders are entered from their parent's descriptor, however long their path: a hostile
      // tree thousands of levels deep costs a stack frame and a descriptor per level, so past
      // kMaxDepth levels (or out of descriptors) a folder is listed, not entered, and counted.
      if (!stopped_ && is_dir) {
        rel.push_back('/');
        std::string cname(name);
        int child = depth < kMaxDepth ? openat(dirfd, cname.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (child < 0 && (depth >= kMaxDepth || errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
          ++not_entered_;
        } else if (child >= 0) {
          // A path too long for the system has no path form: its own rules are still read by
          // descriptor, those of a repository nested in it are not.
          child_abs = !abs.empty() && abs.size() + 1 + name.size() < PATH_MAX ? join(abs, name) : std::string();
          descend(child, child_abs, rel, depth + 1);
        }
      }
      rel.resize(mark);
      if (stopped_) break;
    }
    close(dirfd);
    if (pushed) levels_.pop_back();
  }

  std::string root_;
  const std::function<Next(const Entry&)>& visit_;
  const IgnoreTextSeen& gitignore_seen_;
  std::vector<Level> levels_;
  GlobList global_;
  std::string global_prefix_;
  std::string scratch_;
  bool stopped_ = false;
  std::size_t not_entered_ = 0;
  static constexpr int kMaxDepth = 4096;
};

}  // namespace

std::size_t walk_tree(const std::string& root, const std::function<Next(const Entry&)>& visit,
                      const IgnoreTextSeen& gitignore_seen) {
  return Walker(root, visit, gitignore_seen).run();
}

namespace {

// git's reading of a boolean in the environment; a value it cannot read counts as set (git
// refuses to run then, and reading less is the side that lists more).
bool env_flag(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string v;
  for (char c : *value) v += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (v.empty() || v == "false" || v == "no" || v == "off") return false;
  if (v == "true" || v == "yes" || v == "on") return true;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  return !(end && *end == 0 && n == 0);
}

// The short name of the branch HEAD of the git folder `gitdir` is on; none when detached.
std::optional<std::string> head_branch(const std::string& gitdir) {
  std::string head = trim(read_rules_path(join(gitdir, "HEAD")));
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (head.rfind(kPrefix, 0) != 0 || head.size() == kPrefix.size()) return std::nullopt;
  return head.substr(kPrefix.size());
}

}  // namespace

std::string global_excludes_path(const std::string& top) {
  // What git takes from its environment, read together once for the whole lookup.
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const std::optional<std::string> home_var = env("HOME");
  const std::string home = home_var.value_or("");
  const std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
  const std::optional<std::string> system_file = env("GIT_CONFIG_SYSTEM");
  const std::optional<std::string> global_file = env("GIT_CONFIG_GLOBAL");
  const bool no_system = env_flag(env("GIT_CONFIG_NOSYSTEM"));

  std::string xdg_dir = xdg && !xdg->empty() ? *xdg : (home.empty() ? "" : home + "/.config");
  // A relative file named by the environment is taken from the work tree's top, where git runs.
  auto from_top = [&](const std::string& path) { return path.empty() || path[0] == '/' ? path : join(top, path); };
  ConfigReader config;
  config.home = home_var;
  GitDirs repo = git_dirs_of(top);
  if (!repo.own.empty()) {
    config.git_dirs.push_back(repo.own);
    if (char* real = realpath(repo.own.c_str(), nullptr)) {
      if (repo.own != real) config.git_dirs.push_back(real);
      free(real);
    }
    config.branch = head_branch(repo.own);
  }
  // git reads the system's file, then the user's (the XDG file first and ~/.gitconfig after
  // it, or only the one GIT_CONFIG_GLOBAL names), then the repository's; the last value wins.
  if (!no_system) {
    std::string path = system_file ? from_top(*system_file) : "/etc/gitconfig";
    if (!path.empty()) config.read_file(path, 0);
  }
  if (global_file) {
    if (!global_file->empty()) config.read_file(from_top(*global_file), 0);
  } else {
    if (!xdg_dir.empty()) config.read_file(xdg_dir + "/git/config", 0);
    if (!home.empty()) config.read_file(home + "/.gitconfig", 0);
  }
  if (!repo.common.empty()) config.read_file(join(repo.common, "config"), 0);
  if (config.gave_up || config.excludes_bad) return "";
  if (config.excludes_file) {
    const std::string& value = *config.excludes_file;
    // git takes a relative value from the top of the work tree, where it runs.
    if (!value.empty() && value[0] != '/') return join(top, value);
    return value;
  }
  return xdg_dir.empty() ? "" : xdg_dir + "/git/ignore";
}

std::string exclude_file_of(const std::string& top) {
  GitDirs repo = git_dirs_of(top);
  return repo.common.empty() ? "" : join(repo.common, "info/exclude");
}

}  // namespace walk
