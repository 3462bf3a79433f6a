#include "fscmd/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/utf8.h"
#include "fscmd/confine.h"
#include "fscmd/os_error.h"
#include <vector>

namespace fscmd {

namespace {

std::string too_large(uint64_t size) { return "file too large (" + std::to_string(size) + " bytes)"; }

}  // namespace

base::Result<std::string> read_regular_file(const std::string& abs, uint64_t limit, const std::string& shown) {
  int fd = open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_error(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return base::Err("not a regular file: " + shown);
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

base::Result<std::string> read_file(const std::string& root, const std::string& path) {
  BASE_TRY(abs, resolve_inside(root, path));
  BASE_TRY(bytes, read_regular_file(abs, kReadFileLimit, path));
  if (!base::is_valid_utf8(bytes)) return base::Err("not a UTF-8 text file: " + path);
  return bytes;
}

base::Result<std::string> read_file_range(const std::string& root, const std::string& path, uint32_t start,
                                          uint32_t end) {
  BASE_TRY(abs, resolve_inside(root, path));
  BASE_TRY(text, read_regular_file(abs, std::numeric_limits<uint64_t>::max(), path));
  if (!base::is_valid_utf8(text)) return base::Err("stream did not contain valid UTF-8");
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  uint64_t n = lines.size();
  uint64_t first = std::min<uint64_t>(std::max<uint64_t>(start, 1), std::max<uint64_t>(n, 1));
  uint64_t last = std::min<uint64_t>(end, n);
  std::string out;
  for (uint64_t i = first; i <= last; ++i) {
    if (i > first) out += '\n';
    out.append(lines[i - 1]);
  }
  return out;
}

base::Result<std::string> read_file_binary(const std::string& root, const std::string& path) {
  BASE_TRY(abs, resolve_inside(root, path));
  BASE_TRY(bytes, read_regular_file(abs, kReadBinaryLimit, path));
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
