// The open-file limit of this process and of the programs it starts. The process works with
// many descriptors at once (deep folders, watches, terminals) and raises its own soft limit to
// the hard one at start; programs it starts get the limit it was given, since a program that
// waits with select() cannot use a descriptor numbered 1,024 or above.
#pragma once

namespace base {

// Raises the soft open-file limit to the hard limit, remembering the soft limit it had. Call
// once at start, before any thread or child exists.
void raise_fd_limit();

// In a child between fork and exec: gives back the soft open-file limit the process started
// with (nothing when it was never raised). Async-signal-safe.
void restore_child_fd_limit();

}  // namespace base
