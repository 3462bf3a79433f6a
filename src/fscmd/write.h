// Writing, creating, deleting and renaming single workspace entries. Each confines its paths,
// does one file-system operation and returns nothing or an error text.
#pragma once

#include <string>

#include "base/result.h"

namespace fscmd {

// Creates `dir` and its missing ancestors (0777 less the umask); an existing folder is fine.
base::Status make_dirs(const std::string& dir);

// Writes `content` to `path`, creating its folders. With `create_new` the file must not exist
// ("destination already exists: {path}" otherwise) and is created exclusively. An existing file
// is saved as an editor saves (base::save_file_at): a failed write leaves its old content, its
// mode, owner and hard links are kept, and a path through a link inside the workspace updates
// the link's target. A named pipe, socket or device is refused at once: "not a regular file:
// {path}".
base::Status write_file(const std::string& root, const std::string& path, const std::string& content,
                        bool create_new = false);

// Writes through "{name}.tmp" in the same folder, then renames over the target. Refuses the
// root itself ("invalid path: {path}") before creating anything; the temporary file is never
// written through a link.
base::Status write_file_atomic(const std::string& root, const std::string& path, const std::string& content);

// Appends `content`, creating the file (0666 less the umask) and its folders when missing; a
// failed append takes out again what part of it got in. Special files are refused as above.
base::Status append_file(const std::string& root, const std::string& path, const std::string& content);

// Creates the folder and its ancestors; an existing folder is success.
base::Status create_dir(const std::string& root, const std::string& path);

// Removes an entry (a folder with everything in it); a link is removed itself, never what it
// points to, even when it points outside or nowhere. The root is refused: "cannot delete
// workspace root".
base::Status delete_file(const std::string& root, const std::string& path);

// Moves the entry `from` names (a link as itself) to `to` without ever replacing an entry
// ("destination already exists: {to}"), creating the destination's folders first. A folder
// moved into itself is refused before anything is made: "cannot move a folder into itself".
base::Status rename_file(const std::string& root, const std::string& from, const std::string& to);

// What a rename's errno (0: none) says to the caller about the destination `to`: EEXIST is
// "destination already exists: {to}", EXDEV the system's own text (another file system, such
// as a mount point inside the workspace), a link met on the way the escape text.
base::Status rename_status(int err, const std::string& to);

// Renames without replacing an existing destination, even one created at the last moment.
// Returns 0 or the errno (EEXIST when the destination exists).
int rename_no_replace(const std::string& from, const std::string& to);
int rename_no_replace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Writes all of `data` to `fd`; 0 or the errno.
int write_all(int fd, const std::string& data);

}  // namespace fscmd
