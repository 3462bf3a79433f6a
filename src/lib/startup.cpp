/*
 * Sets up the process-wide state that the libraries and worker threads rely on, once however often
 * it is called.
 */
#include "lib/startup.h"

#include <clocale>
#include <csignal>
#include <mutex>

#include <curl/curl.h>
#include <git2.h>
#include <sodium.h>

#include "base/child_limits.h"
#include "gitcmd/filter_drivers.h"

namespace norvi {

void init_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::raise_fd_limit();
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "");
    // Must follow the LC_ALL call, which would set the numbers back to the user's locale, where
    // 1.5 may read 1,5.
    std::setlocale(LC_NUMERIC, "C");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) std::abort();
    git_libgit2_init();
    // Repositories using per-worktree configuration open as they do with newer libgit2.
    const char* extensions[] = {"worktreeconfig"};
    git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, extensions, 1);
    gitcmd::register_filter_drivers();
  });
}

}  // namespace norvi
