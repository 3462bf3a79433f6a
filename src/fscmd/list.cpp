#include "fscmd/list.h"

#include <algorithm>

#include "fscmd/confine.h"

namespace fscmd {

bool is_hidden_path(std::string_view rel) {
  if (!rel.empty() && rel[0] == '.') return true;
  return rel.find("/.") != std::string_view::npos;
}

base::Result<std::vector<WalkEntry>> walk_entries(const std::string& root, bool include_hidden,
                                                  const std::function<void(const walk::Entry&)>& seen) {
  BASE_TRY(croot, canonical_root(root));
  std::vector<WalkEntry> out;
  walk::walk_tree(croot, [&](const walk::Entry& e) {
    if (seen) seen(e);
    if (!include_hidden && is_hidden_path(e.path)) return walk::Next::kContinue;
    std::string raw(e.path);
    std::string shown = display_path(raw);
    if (shown == raw) raw.clear();
    out.push_back({std::move(shown), e.is_dir, e.is_symlink, std::move(raw)});
    return out.size() >= kWalkCap ? walk::Next::kStop : walk::Next::kContinue;
  });
  return out;
}

base::Result<std::vector<std::string>> list_files(const std::string& root, bool include_hidden) {
  BASE_TRY(entries, walk_entries(root, include_hidden));
  std::vector<std::string> files;
  files.reserve(entries.size());
  for (WalkEntry& e : entries) {
    if (!e.is_dir) files.push_back(std::move(e.path));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace fscmd
