// Clean/smudge filter drivers named in ".gitattributes" (`filter=NAME`, with `filter.NAME.clean`
// and `filter.NAME.smudge` in the git configuration; Git LFS is the common case). The library
// does not run them, so status, diffs, staging and checkout would see the raw work file where
// the git program sees the cleaned content. One library filter, registered at start-up, runs
// the configured commands the way the git program does: through the shell in the work-tree
// folder, "%f" replaced by the quoted path, the content on standard input and the result on
// standard output. A failing driver passes the content through unchanged unless the
// configuration marks it required; then the operation fails with the git program's words
// ("{path}: clean filter '{name}' failed").
#pragma once

#include <git2.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace gitcmd {

// Registers the driver filter with the library; once per process, before any repository is
// used (the library's filter registry is not thread-safe).
void register_filter_drivers();

// True when a configured driver (clean or smudge command) applies to `path`.
bool has_filter_driver(git_repository* repo, const std::string& path);

// `bytes` as the repository stores them (clean direction) / as the work tree holds them (smudge
// direction), through every filter of `path` the library knows, the drivers included.
base::Result<std::string> to_stored_form(git_repository* repo, const std::string& path, std::string_view bytes);
base::Result<std::string> to_work_form(git_repository* repo, const std::string& path, std::string_view bytes);

// True when the `ident` attribute applies to `path`.
bool has_ident(git_repository* repo, const std::string& path);

// `bytes` with every expanded "$Id: ... $" (ended on its own line) put back to "$Id$", as the git
// program's clean step does; the library's own ident filter takes back only the first one and
// runs past line ends. Nothing else changes: line breaks stay as they are.
std::string collapse_idents(std::string_view bytes);

// The work file as the diff view shows it and the line actions compare it: cleaned by a filter
// driver when one applies, else its own bytes with "$Id$" collapsed under the `ident` attribute
// (line endings as they are on disk).
base::Result<std::string> shown_work_form(git_repository* repo, const std::string& path, std::string_view bytes);

// Tests only: how long a driver may go without reading or writing before it is ended as hung
// (60 s by default); a hung driver counts as a failed one.
void set_filter_driver_quiet_limit_for_tests(int ms);

}  // namespace gitcmd
