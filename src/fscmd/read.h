// Reading workspace files: whole text, a range of lines, or Base64. Plain functions so that the
// agent tools can call them directly with their own root.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>

#include "base/result.h"
#include "fscmd/confine.h"

namespace fscmd {

constexpr uint64_t kReadFileLimit = 2 * 1024 * 1024;        // read_file
constexpr uint64_t kReadBinaryLimit = 10 * 1024 * 1024;     // read_file_binary

// The flags every read opens with: without blocking, so a FIFO or device in the workspace never
// stalls the caller (it is then refused as not a regular file).
constexpr int kReadOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// A regular file's bytes from an open descriptor, never more than `limit`; at most limit + 1
// bytes are read. Errors: the system's text (a folder gives "Is a directory"), "not a regular
// file: {shown}", or "file too large ({n} bytes)".
base::Result<std::string> read_regular_fd(int fd, uint64_t limit, const std::string& shown);

// The same for an entry below the workspace root, opened through the root's descriptor.
base::Result<std::string> read_below(const Anchor& a, const std::string& abs, uint64_t limit, const std::string& shown);

// The file's text when it is at most 2 MiB of valid UTF-8. Errors: confinement texts,
// "file too large ({} bytes)", "not a UTF-8 text file: {path}", the system's text.
base::Result<std::string> read_file(const std::string& root, const std::string& path);

// Lines start..end (1-based, inclusive, clamped) joined with "\n"; "\r\n" endings count as
// "\n". The file is read as a stream that stops once line `end` is complete, so only the lines
// up to `end` are read and checked for UTF-8; memory holds the lines returned (and, while the
// start may lie past the end of the file, the last line seen).
// Errors: confinement texts, the system's text, "stream did not contain valid UTF-8".
base::Result<std::string> read_file_range(const std::string& root, const std::string& path, uint32_t start,
                                          uint32_t end);

// The file's bytes in standard Base64 with padding, up to 10 MiB.
base::Result<std::string> read_file_binary(const std::string& root, const std::string& path);

// Standard Base64 (RFC 4648 section 4) on one line.
std::string base64_encode(const std::string& bytes);

}  // namespace fscmd
