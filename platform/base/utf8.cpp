/*
 * Checks and converts UTF-8 around one strict test, utf8_sequence_length, which validation, the
 * lossy copy and both path conversions step by. The three converters ask is_valid_utf8 first and
 * return a plain copy when it passes, so only ill-formed input pays for the rebuilding walk. Where
 * the test gives 0, lossy_utf8 replaces a maximal subpart for good, while path_text escapes a
 * single byte in a form that path_bytes can undo. No state is kept between calls, so a caller with
 * chunked input must carry over the bytes utf8_incomplete_tail counts.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace base {

// `i` must be below s.size(): the lead byte is read unchecked, only the bytes after it are
// bounds-checked. A character cut off by the end gives 0, just like an ill-formed one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (i + 1 >= n) return 0;
    unsigned char c1 = p[i + 1];
    // The second byte carries limits the lead cannot: below A0 after E0 is an overlong form, above
    // 9F after ED a surrogate.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (i + 1 >= n) return 0;
    unsigned char c1 = p[i + 1];
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Length of the maximal subpart of an ill-formed sequence at i (at least 1).
static std::size_t maximal_subpart(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char c = p[i];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k <= need && i + k < n; ++k) {
    unsigned char b = p[i + k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  // For E2 82 41 this is 2: 82 fits, 41 does not, so the caller resumes at 41 and keeps that
  // letter.
  return k;
}

bool is_valid_utf8(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: skip it eight bytes at a time (this runs over every large argument,
    // reply and terminal chunk).
    while (i + 8 <= n) {
      uint64_t word;
      // memcpy because p + i may be unaligned; the mask then finds a set top bit in any of the
      // eight bytes.
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) { ++i; continue; }
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = utf8_sequence_length(s, i);
    if (len) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal_subpart(s, i);
    }
  }
  return out;
}

std::size_t utf8_incomplete_tail(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    std::size_t i = n - back;
    unsigned char c = p[i];
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    if (c < 0x80) return 0;
    // A lead byte: incomplete if its maximal subpart runs to the end but is shorter than needed.
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c < 0xC2 || c > 0xF4) return 0;
    if (back >= need) return 0;
    // A final E2 82 gives 2. A final E0 80 gives 0: its subpart is one byte, so no later byte can
    // complete it.
    return maximal_subpart(s, i) == back ? back : 0;
  }
  return 0;
}

std::string path_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (std::size_t len = utf8_sequence_length(bytes, i)) {
      out.append(bytes.data() + i, len);
      i += len;
      continue;
    }
    // Advances one byte, not a subpart, so every byte gets its own escape. ASCII never gets here;
    // E9 becomes ED B3 A9.
    auto b = static_cast<unsigned char>(bytes[i++]);
    out += static_cast<char>(0xED);
    out += static_cast<char>(0xB2 | (b >> 6 & 1));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
  return out;
}

int escaped_path_byte(std::string_view text, std::size_t i) {
  if (i + 3 > text.size()) return -1;
  auto c0 = static_cast<unsigned char>(text[i]), c1 = static_cast<unsigned char>(text[i + 1]),
       c2 = static_cast<unsigned char>(text[i + 2]);
  if (c0 != 0xED || (c1 != 0xB2 && c1 != 0xB3) || (c2 & 0xC0) != 0x80) return -1;
  // Bit 7 is implied, since only bytes from 0x80 up are escaped: ED B3 A9 gives 0x80 | 0x40 | 0x29
  // = 0xE9.
  return 0x80 | (c1 & 1) << 6 | (c2 & 0x3F);
}

std::optional<std::string> path_bytes(std::string_view text) {
  // Escapes are surrogates and so ill-formed, which means valid text holds none to undo.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t len = utf8_sequence_length(text, i)) {
      out.append(text.data() + i, len);
      i += len;
      continue;
    }
    int b = escaped_path_byte(text, i);
    if (b < 0) return std::nullopt;
    out += static_cast<char>(b);
    i += 3;
  }
  // One name, one form: escaped bytes that read as UTF-8 once joined would alias that name.
  if (path_text(out) != text) return std::nullopt;
  return out;
}

std::size_t utf8_char_count(std::string_view s) {
  std::size_t count = 0;
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  return count;
}

// Surrogates are not refused: 0xDCE9 becomes ED B3 A9, the form escaped_path_byte reads.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    // "20AC" runs 2, 32, 522, 8364; four digits stay within 65535, so -1 is unambiguous.
    v = v * 16 + d;
  }
  return v;
}

}  // namespace base
