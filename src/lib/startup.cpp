#include "lib/startup.h"

#include <clocale>
#include <csignal>
#include <mutex>

namespace norvi {

// Each subsystem that needs one-time library set-up adds it here.
void init_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
  });
}

}  // namespace norvi
