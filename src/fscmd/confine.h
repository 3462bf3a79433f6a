// Workspace path confinement: every path a page sends passes through one of these before it
// touches the file system, and every path the back end returns passes through
// `relative_form`. Paths are byte strings; "\" is an ordinary name character here.
#pragma once

#include <string>

#include "base/result.h"

namespace fscmd {

// The root with every link resolved; the system's error text when it does not resolve.
// A text holding a NUL byte is refused before any system call.
base::Result<std::string> canonical_root(const std::string& root);

// An existing entry, fully resolved (links followed, the last one too), that lies inside the
// canonical root (the root itself counts). Fails with the system's error text when something
// does not exist, or "path escapes workspace: {path}" when the result is outside.
base::Result<std::string> resolve_inside(const std::string& root, const std::string& path);

// A path that may not exist yet: normalised by text, refused when outside the root, then its
// existing part resolved (links followed) and checked again; a dangling link as the first
// missing component is refused. Returns the resolved part followed by the missing components.
base::Result<std::string> resolve_for_write(const std::string& root, const std::string& path);

// Whether `path` is `dir` or lies below it, compared by whole components.
bool is_within(const std::string& dir, const std::string& path);

// `abs` relative to `canonical_root` ("" for the root itself), with invalid UTF-8 replaced by
// U+FFFD; "prefix not found" when `abs` is outside.
base::Result<std::string> relative_form(const std::string& canonical_root, const std::string& abs);

// The workspace-relative text of a raw relative path (invalid UTF-8 replaced).
std::string display_path(const std::string& raw_relative);

// "dir/name", without doubling the "/" of the file-system root.
std::string join_path(const std::string& dir, const std::string& name);

// The folder holding `path` ("/" for entries of the file-system root).
std::string parent_path(const std::string& path);

// The last component of `path`, or empty when it has none (it ends in "." or "..").
std::string file_name(const std::string& path);

}  // namespace fscmd
