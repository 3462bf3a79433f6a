// Reading workspace files: whole text, a range of lines, or Base64. Plain functions so that the
// agent tools can call them directly with their own root.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace fscmd {

constexpr uint64_t kReadFileLimit = 2 * 1024 * 1024;        // read_file
constexpr uint64_t kReadBinaryLimit = 10 * 1024 * 1024;     // read_file_binary

// A regular file's bytes, never more than `limit`. The file is opened without blocking and
// must be a regular file, so a FIFO or device in the workspace never stalls the caller; at
// most limit + 1 bytes are read. Errors: the system's text (a folder gives "Is a directory"),
// "not a regular file: {shown}", or "file too large ({n} bytes)".
base::Result<std::string> read_regular_file(const std::string& abs, uint64_t limit, const std::string& shown);

// The file's text when it is at most 2 MiB of valid UTF-8. Errors: confinement texts,
// "file too large ({} bytes)", "not a UTF-8 text file: {path}", the system's text.
base::Result<std::string> read_file(const std::string& root, const std::string& path);

// Lines start..end (1-based, inclusive, clamped) joined with "\n"; "\r\n" endings count as
// "\n". Errors: confinement texts, the system's text, "stream did not contain valid UTF-8".
base::Result<std::string> read_file_range(const std::string& root, const std::string& path, uint32_t start,
                                          uint32_t end);

// The file's bytes in standard Base64 with padding, up to 10 MiB.
base::Result<std::string> read_file_binary(const std::string& root, const std::string& path);

// Standard Base64 (RFC 4648 section 4) on one line.
std::string base64_encode(const std::string& bytes);

}  // namespace fscmd
