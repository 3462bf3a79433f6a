#include "walk/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

// The value of core.excludesFile in one git config file, if set there.
std::optional<std::string> config_excludes_file(const std::string& path) {
  std::string text = read_rules_path(path);
  std::optional<std::string> found;
  bool in_core = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = trim(std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      std::string section = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      for (char& c : section) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      in_core = section == "core";
      if (close == std::string::npos) continue;
      line = trim(line.substr(close + 1));
      if (line.empty()) continue;
    }
    if (!in_core) continue;
    std::size_t eq = line.find('=');
    std::string key = trim(line.substr(0, eq));
    for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (key != "excludesfile" || eq == std::string::npos) continue;
    std::string raw = trim(line.substr(eq + 1));
    std::string value;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < raw.size()) {
        char n = raw[++i];
        value += n == 't' ? '\t' : n == 'n' ? '\n' : n;
      } else if ((c == '#' || c == ';') && !quoted) {
        break;
      } else {
        value += c;
      }
    }
    found = trim(value);
  }
  return found;
}

std::string home_dir() {
  const char* home = getenv("HOME");
  return home ? home : "";
}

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
  Walker(const std::string& root, const std::function<Next(const Entry&)>& visit)
      : root_(root), visit_(visit) {}

  void run() {
    load_outer_rules();
    std::string rel;
    descend(root_, rel);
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
    global_ = GlobList::from_ignore_text(read_rules_path(global_excludes_path()));
  }

  void descend(const std::string& abs, std::string& rel) {
    int dirfd = open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) return;
    DIR* dir = fdopendir(dirfd);
    if (!dir) {
      close(dirfd);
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

    Level level;
    level.strip = rel.size();
    if (has_ignore) level.dot_ignore = GlobList::from_ignore_text(read_rules_file(dirfd, ".ignore"));
    if (has_gitignore) level.git_ignore = GlobList::from_ignore_text(read_rules_file(dirfd, ".gitignore"));
    if (has_git) level.exclude = GlobList::from_ignore_text(read_rules_path(exclude_file_of(abs)));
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
      if (!stopped_ && is_dir) {
        child_abs = join(abs, name);
        rel.push_back('/');
        descend(child_abs, rel);
      }
      rel.resize(mark);
      if (stopped_) break;
    }
    closedir(dir);
    if (pushed) levels_.pop_back();
  }

  std::string root_;
  const std::function<Next(const Entry&)>& visit_;
  std::vector<Level> levels_;
  GlobList global_;
  std::string global_prefix_;
  std::string scratch_;
  bool stopped_ = false;
};

}  // namespace

void walk_tree(const std::string& root, const std::function<Next(const Entry&)>& visit) {
  Walker(root, visit).run();
}

std::string global_excludes_path() {
  std::string home = home_dir();
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string xdg_dir = xdg && *xdg ? std::string(xdg) : (home.empty() ? "" : home + "/.config");
  std::optional<std::string> value;
  if (!xdg_dir.empty()) value = config_excludes_file(xdg_dir + "/git/config");
  if (!home.empty()) {
    if (auto v = config_excludes_file(home + "/.gitconfig")) value = v;
  }
  if (value) {
    if (value->rfind("~/", 0) == 0) return home + value->substr(1);
    return *value;
  }
  return xdg_dir.empty() ? "" : xdg_dir + "/git/ignore";
}

std::string exclude_file_of(const std::string& top) {
  std::string dotgit = join(top, ".git");
  struct stat st;
  if (lstat(dotgit.c_str(), &st) != 0) return "";
  std::string gitdir = dotgit;
  if (S_ISREG(st.st_mode)) {
    std::string text = read_rules_path(dotgit);
    if (text.rfind("gitdir:", 0) != 0) return "";
    gitdir = trim(std::string_view(text).substr(7));
    if (gitdir.empty()) return "";
    if (gitdir[0] != '/') gitdir = join(top, gitdir);
  }
  std::string common = trim(read_rules_path(join(gitdir, "commondir")));
  if (!common.empty()) gitdir = common[0] == '/' ? common : join(gitdir, common);
  return join(gitdir, "info/exclude");
}

}  // namespace walk
