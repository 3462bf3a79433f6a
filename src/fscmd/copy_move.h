// Copying, moving and importing entries under collision-free names. Nothing is ever
// overwritten: every new entry is created exclusively, and a name taken at the last moment
// by someone else moves on to the next free name.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace fscmd {

// A path in `dir` where no entry (not even a dangling link) exists: the name itself, then
// "{stem} copy{ext}", then "{stem} copy {n}{ext}" for n = 2, 3, ...
std::string unique_path_in_dir(const std::string& dir, const std::string& name);

// Copies a folder: the destination is created, links are recreated with the same text,
// folders recurse, everything else is copied as a file (contents and permission bits).
// The first failure ends the copy; what was copied stays.
base::Status copy_dir_recursive(const std::string& src, const std::string& dst);

// Copies one workspace entry into a workspace folder; returns the new relative path.
base::Result<std::string> copy_entry(const std::string& root, const std::string& from, const std::string& to_dir);

// Moves workspace entries into a workspace folder, validating all before moving any.
base::Result<std::vector<std::string>> move_entries(const std::string& root, const std::vector<std::string>& sources,
                                                    const std::string& dest_dir);

// Copies entries from anywhere into a workspace folder, validating all before copying any.
base::Result<std::vector<std::string>> import_entries(const std::string& root,
                                                      const std::vector<std::string>& sources,
                                                      const std::string& dest_dir);

}  // namespace fscmd
