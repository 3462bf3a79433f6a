// A path of open folders for walking a tree of any depth without recursion and without one
// descriptor per level: the innermost levels and every kCheckpoint-th level stay open, the
// others are opened again, by name and never through a link, when the walk climbs back to
// them, and must still be the same folder (device and inode) when it does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/beneath.h"

namespace fscmd {

class FolderChain {
 public:
  // `bottom` is the open folder the chain starts in (AT_FDCWD: the process's folder); it is not
  // owned and must outlive the chain.
  explicit FolderChain(int bottom);

  // Opens the folder `name` inside the current one (a link fails: ELOOP or ENOTDIR) and makes it
  // the current one. 0 or the errno.
  int enter(const std::string& name);
  // Back to the folder that holds the current one.
  void leave();
  // The current folder's descriptor (the bottom when nothing was entered), opened again if it
  // was closed; -1 with `err` set when it is gone or is no longer the folder that was entered.
  int current(int& err);
  std::size_t depth() const { return levels_.size(); }
  // The current folder's name (the chain must not be empty).
  const std::string& name() const { return levels_.back().name; }
  // The names entered, joined by "/", leaving out the first `skip`.
  std::string path(std::size_t skip = 0) const;

 private:
  struct Level {
    std::string name;
    base::Fd fd;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  int fd_below(std::size_t i) const { return i == 0 ? bottom_ : levels_[i - 1].fd.get(); }
  void trim();

  base::Fd own_bottom_;
  int bottom_;
  std::vector<Level> levels_;
};

// The names in the open folder `dir` ("." and ".." left out), in the order the system lists
// them. 0 or the errno.
int list_names(int dir, std::vector<std::string>& names);

}  // namespace fscmd
