// Process-wide set-up shared by the application and the headless runner.
#pragma once

namespace norvi {

// Libraries that must be initialised once before any worker thread starts (libgit2, curl,
// sodium), signal dispositions (SIGPIPE ignored) and the numeric locale. Idempotent.
void init_process();

}  // namespace norvi
