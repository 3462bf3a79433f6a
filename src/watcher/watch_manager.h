// At most one workspace watch per window, keyed by the window's label, behind one mutex.
#pragma once

namespace norvi::watcher {

class WatchManager {
 public:
};

}  // namespace norvi::watcher
