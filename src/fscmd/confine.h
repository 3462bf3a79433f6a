// Workspace path confinement: every path a page sends passes through one of these before it
// touches the file system, and every path the back end returns passes through
// `relative_form`. Paths are byte strings; "\" is an ordinary name character here.
#pragma once

#include <string>

#include "base/beneath.h"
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

// The canonical root and a descriptor of it: every entry a command reads or writes is opened
// relative to this descriptor through its resolved path, following no link on the way, so a
// folder swapped for a link after the path was checked fails the open instead of leading it
// outside ("path escapes workspace: {path}").
struct Anchor {
  std::string croot;
  base::Fd fd;
  // The part of a resolved absolute path below the root ("" for the root itself).
  std::string below(const std::string& abs) const;
};

base::Result<Anchor> open_anchor(const std::string& root);

// The errno of an operation below the root as a command's text: a link met on the way means
// the path changed after it was checked ("path escapes workspace: {shown}"); a named pipe,
// socket or device where a file was expected is "not a regular file: {shown}".
base::Err below_error(int err, const std::string& shown);

// Opens the resolved entry `abs` (inside `a.croot`) with `flags`; the errno's text, or the
// escape text naming `shown` when a link turned up on the way.
base::Result<base::Fd> open_resolved(const Anchor& a, const std::string& abs, int flags, const std::string& shown);

// resolve_inside followed by open_resolved.
base::Result<base::Fd> open_inside(const std::string& root, const std::string& path, int flags);

// The folder holding the entry `path` names, resolved as an existing path and opened, and that
// entry's own name: the entry itself is not followed, so a link there is the link. Fails with
// "{empty}" when `path` names no entry (the root, "." or "..").
struct Holder {
  Anchor anchor;
  std::string dir;  // resolved absolute folder
  base::Fd fd;
  std::string name;
  std::string abs() const;
};
base::Result<Holder> open_holder(const std::string& root, const std::string& path);

// The entry `path` names, not followed, as open_holder gives it; a path without a last name
// ("a/..") names the entry it resolves to.
base::Result<Holder> open_entry(const std::string& root, const std::string& path);

// Whether `path` is `dir` or lies below it, compared by whole components.
bool is_within(const std::string& dir, const std::string& path);

// `abs` relative to `canonical_root` ("" for the root itself), as path text (display_path);
// "prefix not found" when `abs` is outside.
base::Result<std::string> relative_form(const std::string& canonical_root, const std::string& abs);

// The workspace-relative text of a raw relative path: base::path_text, so that a name that is
// not UTF-8 comes back as the same bytes when the page sends it as a path argument. Apply it
// once, to bytes: the result is not a file-system path.
std::string display_path(const std::string& raw_relative);

// "dir/name", without doubling the "/" of the file-system root.
std::string join_path(const std::string& dir, const std::string& name);

// The folder holding `path` ("/" for entries of the file-system root).
std::string parent_path(const std::string& path);

// The last component of `path`, or empty when it has none (it ends in "." or "..").
std::string file_name(const std::string& path);

}  // namespace fscmd
