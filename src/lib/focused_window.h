// The label of the window that most recently gained focus ("main" until any window has).
// Written by the window-event handler, read by the menu-event handler.
#pragma once

#include <mutex>
#include <string>

namespace norvi {

class FocusedWindow {
 public:
  std::string get() const {
    std::lock_guard lock(mutex_);
    return label_;
  }
  void set(std::string label) {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
  }

 private:
  mutable std::mutex mutex_;
  std::string label_ = "main";
};

}  // namespace norvi
