#include "fscmd/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/utf8.h"
#include "fscmd/confine.h"
#include "fscmd/os_error.h"

namespace fscmd {

namespace {

std::string too_large(uint64_t size) { return "file too large (" + std::to_string(size) + " bytes)"; }

// The descriptor of an existing regular file; folders and special files refused.
base::Status check_regular(int fd, const std::string& shown, struct stat& st) {
  if (fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return base::Err("not a regular file: " + shown);
  return {};
}

}  // namespace

base::Result<std::string> read_regular_fd(int fd, uint64_t limit, const std::string& shown) {
  struct stat st;
  BASE_CHECK(check_regular(fd, shown, st));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > limit) return base::Err(too_large(size));
  // The file may grow after fstat: read one byte past the limit to notice.
  uint64_t cap = limit == std::numeric_limits<uint64_t>::max() ? limit : limit + 1;
  std::string out;
  out.resize(static_cast<std::size_t>(std::min<uint64_t>(size + 1, cap)));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got >= cap) break;
      out.resize(static_cast<std::size_t>(std::min<uint64_t>(cap, out.size() * 2 + 4096)));
    }
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  if (got > limit) return base::Err(too_large(got));
  return out;
}

base::Result<std::string> read_below(const Anchor& a, const std::string& abs, uint64_t limit, const std::string& shown) {
  BASE_TRY(fd, open_resolved(a, abs, kReadOpenFlags, shown));
  return read_regular_fd(fd.get(), limit, shown);
}

base::Result<std::string> read_file(const std::string& root, const std::string& path) {
  BASE_TRY(fd, open_inside(root, path, kReadOpenFlags));
  BASE_TRY(bytes, read_regular_fd(fd.get(), kReadFileLimit, path));
  if (!base::is_valid_utf8(bytes)) return base::Err("not a UTF-8 text file: " + path);
  return bytes;
}

base::Result<std::string> read_file_range(const std::string& root, const std::string& path, uint32_t start,
                                          uint32_t end) {
  BASE_TRY(fd, open_inside(root, path, kReadOpenFlags));
  struct stat st;
  BASE_CHECK(check_regular(fd.get(), path, st));
  // No line is ever wanted: nothing to read.
  if (end == 0) return std::string();
  const uint64_t first_wanted = std::max<uint64_t>(start, 1);
  const char* kInvalid = "stream did not contain valid UTF-8";
  std::string out;
  std::string pending;  // the line being read, until its "\n" arrives
  std::string last;     // the last complete line, in case the start lies past the end
  uint64_t number = 0;  // complete lines so far
  bool taken_any = false;
  // A complete line: checked, and kept when it is wanted.
  auto finish = [&](std::string& line, bool had_newline) -> bool {
    if (!base::is_valid_utf8(line)) return false;
    if (had_newline && !line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    if (number >= first_wanted && number <= end) {
      if (taken_any) out += '\n';
      out += line;
      taken_any = true;
    } else if (!taken_any) {
      last.swap(line);
    }
    line.clear();
    return true;
  };
  std::string buf(64 * 1024, '\0');
  bool eof = false;
  bool more = false;  // bytes follow line `end`
  while (!eof && !more) {
    ssize_t n = read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) {
      eof = true;
      break;
    }
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    if (number >= end) {
      more = true;
      break;
    }
    while (!chunk.empty()) {
      if (number >= end) {
        more = true;
        break;
      }
      std::size_t nl = chunk.find('\n');
      pending.append(chunk.substr(0, nl));
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      if (!finish(pending, true)) return base::Err(kInvalid);
    }
    // Line `end` is complete: the answer is known unless the start may lie past the last line,
    // which only the next byte can tell.
    if (number >= end && (taken_any || first_wanted <= end)) break;
  }
  if (eof && !pending.empty() && !finish(pending, false)) return base::Err(kInvalid);
  if (taken_any || more || !eof) return out;
  // The start lies past the last line: the last line is the answer (none for an empty file).
  if (number == 0 || end < number) return std::string();
  return last;
}

base::Result<std::string> read_file_binary(const std::string& root, const std::string& path) {
  BASE_TRY(fd, open_inside(root, path, kReadOpenFlags));
  BASE_TRY(bytes, read_regular_fd(fd.get(), kReadBinaryLimit, path));
  return base64_encode(bytes);
}

std::string base64_encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace fscmd
