// The walker reads the user's global git ignore file; these tests must not depend on the
// machine's own, so HOME and XDG_CONFIG_HOME point at a folder that holds nothing.
#include <stdlib.h>

namespace {

struct EmptyHome {
  EmptyHome() {
    setenv("HOME", NORVI_BINARY_DIR "/fscmd-test-home-never-created", 1);
    setenv("XDG_CONFIG_HOME", NORVI_BINARY_DIR "/fscmd-test-home-never-created/.config", 1);
  }
} empty_home;

}  // namespace
