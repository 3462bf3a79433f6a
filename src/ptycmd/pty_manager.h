// The terminal sessions of the whole process, keyed by session id, behind one mutex.
#pragma once

namespace norvi::ptycmd {

class PtyManager {
 public:
};

}  // namespace norvi::ptycmd
