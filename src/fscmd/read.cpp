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

namespace {

// The lines start..end of a byte stream, kept up to `keep` bytes of the answer, whatever the
// length of the file or of its lines: memory holds the part of the answer kept (and, while the
// start may lie past the last line, as much of the latest line), three bytes of an unfinished
// UTF-8 sequence and the read buffer.
class RangeReader {
 public:
  RangeReader(uint32_t start, uint32_t end, uint64_t keep)
      : first_(std::max<uint64_t>(start, 1)), end_(end), keep_(keep) {}

  // One piece of the stream; false when it is not valid UTF-8.
  bool feed(std::string_view chunk) {
    while (!chunk.empty()) {
      // Line `end` is complete and bytes follow it: the start does not lie past the last line.
      if (number_ >= end_) {
        more_ = true;
        return true;
      }
      std::size_t nl = chunk.find('\n');
      if (!content(chunk.substr(0, nl))) return false;
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      cr_ = false;  // a "\r" right before "\n" is part of the ending
      if (!end_line()) return false;
    }
    return true;
  }

  // The stream has ended; false when its last line is not valid UTF-8.
  bool finish() {
    eof_ = true;
    if (line_len_ > 0 || cr_) {
      if (cr_ && !carry_.empty()) return false;
      if (cr_) emit("\r");
      cr_ = false;
      if (!end_line()) return false;
    }
    return true;
  }

  // Every wanted line has been read, and whether the start lies past the last line is known.
  bool done() const { return number_ >= end_ && (taken_ || more_); }

  // The answer: its kept part and its whole length.
  std::pair<std::string, uint64_t> answer() {
    if (taken_ || !eof_ || more_) return {std::move(out_), out_len_};
    // The start lies past the last line: the last line is the answer (none for an empty file).
    if (number_ == 0 || end_ < number_) return {std::string(), 0};
    return {std::move(last_), last_len_};
  }

 private:
  bool wanted() const { return number_ + 1 >= first_ && number_ + 1 <= end_; }

  void emit(std::string_view bytes) {
    if (wanted()) {
      append(out_, out_len_, bytes);
    } else if (!taken_) {
      append(cur_, cur_len_, bytes);
    }
  }

  void append(std::string& to, uint64_t& len, std::string_view bytes) {
    len += bytes.size();
    if (to.size() < keep_) to.append(bytes.substr(0, static_cast<std::size_t>(std::min<uint64_t>(bytes.size(), keep_ - to.size()))));
  }

  // Bytes of the current line (no "\n" among them).
  bool content(std::string_view piece) {
    if (piece.empty()) return true;
    if (line_len_ == 0 && wanted() && taken_) append(out_, out_len_, "\n");
    if (cr_) {
      if (!carry_.empty()) return false;  // a character cut by the "\r"
      emit("\r");
    }
    cr_ = piece.back() == '\r';
    if (cr_) piece.remove_suffix(1);
    line_len_ += piece.size() + (cr_ ? 1 : 0);
    if (!check(piece)) return false;
    emit(piece);
    return true;
  }

  bool end_line() {
    if (!carry_.empty()) return false;  // the line ends inside a character
    if (line_len_ == 0 && wanted() && taken_) append(out_, out_len_, "\n");
    if (wanted()) {
      taken_ = true;
    } else if (!taken_) {
      last_.swap(cur_);
      last_len_ = cur_len_;
      cur_.clear();
      cur_len_ = 0;
    }
    ++number_;
    line_len_ = 0;
    return true;
  }

  // UTF-8 across pieces: a sequence cut at a piece's end waits in `carry_` for the next one.
  bool check(std::string_view piece) {
    if (!carry_.empty()) {
      auto lead = static_cast<unsigned char>(carry_[0]);
      std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      std::size_t take = std::min(need - carry_.size(), piece.size());
      carry_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (carry_.size() < need) return true;
      if (!base::is_valid_utf8(carry_)) return false;
      carry_.clear();
    }
    std::size_t cut = piece.size();
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
      auto b = static_cast<unsigned char>(piece[piece.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (need > back) cut = piece.size() - back;
      break;
    }
    carry_.assign(piece.substr(cut));
    return base::is_valid_utf8(piece.substr(0, cut));
  }

  const uint64_t first_, end_, keep_;
  uint64_t number_ = 0;    // complete lines so far
  uint64_t line_len_ = 0;  // bytes of the current line so far
  bool taken_ = false;     // a wanted line has been completed
  bool cr_ = false;        // the current line's bytes so far end in "\r", held back
  bool more_ = false;      // bytes follow line `end`
  bool eof_ = false;
  std::string carry_;
  std::string out_, cur_, last_;
  uint64_t out_len_ = 0, cur_len_ = 0, last_len_ = 0;
};

}  // namespace

base::Result<RangePrefix> read_file_range_prefix(const std::string& root, const std::string& path, uint32_t start,
                                                 uint32_t end, uint64_t keep) {
  BASE_TRY(fd, open_inside(root, path, kReadOpenFlags));
  struct stat st;
  BASE_CHECK(check_regular(fd.get(), path, st));
  // No line is ever wanted: nothing to read.
  if (end == 0) return RangePrefix{};
  const char* kInvalid = "stream did not contain valid UTF-8";
  RangeReader reader(start, end, keep);
  std::string buf(64 * 1024, '\0');
  while (!reader.done()) {
    ssize_t n = read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) {
      if (!reader.finish()) return base::Err(kInvalid);
      break;
    }
    if (!reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return base::Err(kInvalid);
  }
  auto [text, size] = reader.answer();
  return RangePrefix{std::move(text), size};
}

base::Result<std::string> read_file_range(const std::string& root, const std::string& path, uint32_t start,
                                          uint32_t end) {
  BASE_TRY(r, read_file_range_prefix(root, path, start, end, std::numeric_limits<uint64_t>::max()));
  return std::move(r.text);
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
