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
  std::string name;  // raw bytes
  bool is_dir;
};

// A folder's entries, listed from a descriptor opened below the root without following any
// link on the way: a folder exchanged for a link to somewhere else after the walk saw it lists
// nothing, so no outside name reaches the tree. Nothing when it cannot be listed.
std::vector<Listed> list_below(const Anchor& anchor, const std::string& rel_bytes) {
  std::vector<Listed> out;
  base::Fd fd;
  if (base::open_beneath(anchor.fd.get(), rel_bytes, O_RDONLY | O_DIRECTORY, 0, fd) != 0) return out;
  DIR* dir = fdopendir(fd.get());
  if (!dir) return out;
  fd.release();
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

base::Result<std::vector<FsNode>> read_file_tree(const std::string& root, bool include_hidden,
                                                 std::size_t* left_out, std::size_t* walk_left_out_out,
                                                 std::size_t* not_entered) {
  BASE_TRY(anchor, open_anchor(root));
  std::vector<IgnoreFile> ignore_files;
  // The texts the walk itself obeys, so a ".gitignore" whose own rules hide it still marks.
  auto gather = [&](std::string_view dir_bytes, std::string_view text) {
    std::string dir(dir_bytes);
    std::size_t depth = dir.empty() ? 0 : std::count(dir.begin(), dir.end(), '/') + 1;
    ignore_files.push_back({display_path(dir), depth, walk::GlobList::from_ignore_text(std::string(text))});
  };
  std::size_t walk_left_out = 0;
  BASE_TRY(walked, walk_entries(anchor.croot, include_hidden, gather, left_out ? &walk_left_out : nullptr, not_entered));
  if (walk_left_out_out) *walk_left_out_out = std::min(walk_left_out, kLeftOutCountLimit + 1);

  std::vector<TreeEntry> entries;
  entries.reserve(walked.size());
  std::unordered_set<std::string> walked_paths;
  for (const WalkEntry& w : walked) {
    entries.push_back({w.path, w.is_dir, false});
    walked_paths.insert(w.path);
  }
  struct stat st;
  if (include_hidden && entries.size() < kWalkCap && fstatat(anchor.fd.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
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

  // Ignored entries the cap kept out; counted only when the caller asks, and no further than
  // the walk counts.
  std::size_t cut = 0;
  auto counting = [&] { return left_out && walk_left_out + cut <= kLeftOutCountLimit; };
  bool full = entries.size() >= kWalkCap;
  auto add = [&](std::string rel, bool is_dir) {
    if (full) {
      ++cut;
      return;
    }
    entries.push_back({std::move(rel), is_dir, true});
    full = entries.size() >= kWalkCap;
  };
  // Ignored dot-folders (caches, tool state) are opened a little way, breadth first.
  auto open_up = [&](const std::string& rel, const std::string& rel_bytes) {
    std::size_t taken = 0;
    std::deque<std::pair<std::string, std::string>> queue{{rel, rel_bytes}};
    while (!queue.empty() && taken < kIgnoredDotFolderBudget && (!full || counting())) {
      auto [dir, dir_bytes] = std::move(queue.front());
      queue.pop_front();
      for (const Listed& inner : list_below(anchor, dir_bytes)) {
        if (taken >= kIgnoredDotFolderBudget || (full && !counting())) break;
        if (inner.name == ".git") continue;
        std::string inner_rel = dir + "/" + display_path(inner.name);
        ++taken;
        if (inner.is_dir) queue.emplace_back(inner_rel, dir_bytes + "/" + inner.name);
        add(std::move(inner_rel), inner.is_dir);
      }
    }
  };

  // Each folder as shown and as its bytes, which are what the folder is opened by.
  std::vector<std::pair<std::string, std::string>> folders;
  for (const WalkEntry& w : walked) {
    if (w.is_dir) folders.emplace_back(w.path, w.fs_path());
  }
  folders.emplace_back("", "");
  for (const auto& [folder, folder_bytes] : folders) {
    if (full && !counting()) break;
    for (const Listed& item : list_below(anchor, folder_bytes)) {
      std::string name = display_path(item.name);
      std::string rel = child_path(folder, name);
      if (rel == ".git" || walked_paths.count(rel)) continue;
      if (!include_hidden && is_hidden_path(rel)) continue;
      if (!ignored_by_rules(rel, name, item.is_dir)) continue;
      add(rel, item.is_dir);
      if (item.is_dir && name[0] == '.') open_up(rel, folder_bytes.empty() ? item.name : folder_bytes + "/" + item.name);
      if (full && !counting()) break;
    }
  }
  if (left_out) *left_out = std::min(walk_left_out + cut, kLeftOutCountLimit + 1);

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
