#include "fscmd/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <unordered_set>

#include "fscmd/confine.h"
#include "fscmd/list.h"
#include "fscmd/read.h"
#include "walk/glob.h"

namespace fscmd {

namespace {

struct TreeEntry {
  std::string path;
  bool is_dir;
  bool ignored;
};

// One gathered ".gitignore" with the relative path of its folder ("" for the root).
struct IgnoreFile {
  std::string dir;
  std::size_t depth;
  walk::GlobList globs;
};

struct Listed {
  std::string name;
  bool is_dir;
};

// A folder's entries straight from the file system; nothing when it cannot be listed.
std::vector<Listed> list_dir(const std::string& abs) {
  std::vector<Listed> out;
  DIR* dir = opendir(abs.c_str());
  if (!dir) return out;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    out.push_back({std::move(name), is_dir});
  }
  closedir(dir);
  return out;
}

std::string child_path(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

struct Builder {
  std::map<std::string, std::unique_ptr<Builder>> folders;
  std::map<std::string, bool> files;
  bool ignored = false;
};

std::vector<FsNode> convert(const Builder& b, const std::string& parent) {
  std::vector<FsNode> out;
  out.reserve(b.folders.size() + b.files.size());
  for (const auto& [name, sub] : b.folders) {
    FsNode node{name, child_path(parent, name), true, {}, sub->ignored};
    node.children = convert(*sub, node.path);
    out.push_back(std::move(node));
  }
  for (const auto& [name, ignored] : b.files) out.push_back({name, child_path(parent, name), false, {}, ignored});
  return out;
}

}  // namespace

base::Result<std::vector<FsNode>> read_file_tree(const std::string& root, bool include_hidden) {
  BASE_TRY(anchor, open_anchor(root));
  const std::string& croot = anchor.croot;
  std::vector<IgnoreFile> ignore_files;
  auto gather = [&](const walk::Entry& e) {
    if (e.is_dir || e.name != ".gitignore") return;
    std::string rel(e.path);
    auto text = read_below(anchor, join_path(croot, rel), 64 << 20, rel);
    std::string dir = parent_path(rel);
    std::size_t depth = dir.empty() ? 0 : std::count(dir.begin(), dir.end(), '/') + 1;
    ignore_files.push_back({display_path(dir), depth, walk::GlobList::from_ignore_text(text ? *text : "")});
  };
  BASE_TRY(walked, walk_entries(root, include_hidden, gather));

  std::vector<TreeEntry> entries;
  entries.reserve(walked.size());
  std::unordered_set<std::string> walked_paths;
  for (const WalkEntry& w : walked) {
    entries.push_back({w.path, w.is_dir, false});
    walked_paths.insert(w.path);
  }
  struct stat st;
  if (include_hidden && entries.size() < kWalkCap && lstat(join_path(croot, ".git").c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    entries.push_back({".git", true, false});
  }

  // When several files apply, the deepest folder's rules decide first.
  std::stable_sort(ignore_files.begin(), ignore_files.end(),
                   [](const IgnoreFile& a, const IgnoreFile& b) { return a.depth > b.depth; });
  auto ignored_by_rules = [&](const std::string& rel, const std::string& name, bool is_dir) {
    for (const IgnoreFile& f : ignore_files) {
      if (f.globs.empty()) continue;
      std::string_view sub;
      if (f.dir.empty()) {
        sub = rel;
      } else if (rel.size() > f.dir.size() && rel.compare(0, f.dir.size(), f.dir) == 0 && rel[f.dir.size()] == '/') {
        sub = std::string_view(rel).substr(f.dir.size() + 1);
      } else {
        continue;
      }
      walk::Verdict v = f.globs.match(sub, name, is_dir);
      if (v != walk::Verdict::kNone) return v == walk::Verdict::kIgnore;
    }
    return false;
  };

  // Each folder as shown and as its bytes, which are what the folder is listed by.
  std::vector<std::pair<std::string, std::string>> folders;
  for (const WalkEntry& w : walked) {
    if (w.is_dir) folders.emplace_back(w.path, w.fs_path());
  }
  folders.emplace_back("", "");
  bool full = entries.size() >= kWalkCap;
  for (const auto& [folder, folder_bytes] : folders) {
    if (full) break;
    for (const Listed& item : list_dir(folder.empty() ? croot : join_path(croot, folder_bytes))) {
      std::string name = display_path(item.name);
      std::string rel = child_path(folder, name);
      if (rel == ".git" || walked_paths.count(rel)) continue;
      if (!include_hidden && is_hidden_path(rel)) continue;
      if (!ignored_by_rules(rel, name, item.is_dir)) continue;
      entries.push_back({rel, item.is_dir, true});
      if (item.is_dir && name[0] == '.') {
        // Ignored dot-folders (caches, tool state) are opened a little way, breadth first.
        std::size_t limit = entries.size() + kIgnoredDotFolderBudget;
        std::deque<std::string> queue{rel};
        while (!queue.empty() && entries.size() < limit && entries.size() < kWalkCap) {
          std::string dir = queue.front();
          queue.pop_front();
          for (const Listed& inner : list_dir(join_path(croot, dir))) {
            if (entries.size() >= limit || entries.size() >= kWalkCap) break;
            if (inner.name == ".git") continue;
            std::string inner_rel = dir + "/" + display_path(inner.name);
            entries.push_back({inner_rel, inner.is_dir, true});
            if (inner.is_dir) queue.push_back(inner_rel);
          }
        }
      }
      if (entries.size() >= kWalkCap) {
        full = true;
        break;
      }
    }
  }

  Builder top;
  for (const TreeEntry& e : entries) {
    Builder* at = &top;
    std::size_t pos = 0;
    for (;;) {
      std::size_t slash = e.path.find('/', pos);
      if (slash == std::string::npos) break;
      auto& sub = at->folders[e.path.substr(pos, slash - pos)];
      if (!sub) sub = std::make_unique<Builder>();
      at = sub.get();
      pos = slash + 1;
    }
    std::string last = e.path.substr(pos);
    if (e.is_dir) {
      auto& sub = at->folders[last];
      if (!sub) sub = std::make_unique<Builder>();
      sub->ignored = e.ignored;
    } else {
      at->files[last] = e.ignored;
    }
  }
  return convert(top, "");
}

}  // namespace fscmd
