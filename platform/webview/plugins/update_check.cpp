/*
 * Decides whether an offered update is newer and whether its bytes are signed by the expected key.
 * Version text is parsed into numbers and pre-release identifiers, which the comparison then
 * relies on being well formed. Manifest parsing uses the same version parser and picks out one
 * platform's address and signature. The signature check unpacks the key and signature texts
 * through shared line and Base64 helpers, then verifies first the data and then the trusted
 * comment. The functions keep no state between calls and report bad input as error results.
 */
#include "webview/plugins/update_check.h"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace webview::plugins::update {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A numeric identifier: digits, no leading zero (except "0" itself).
bool read_number(std::string_view s, uint64_t& out) {
  // Nineteen digits is the longest length that always fits: 9999999999999999999 is below 2^64,
  // while some twenty-digit numbers are not, so the loop below cannot overflow.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return false;
  out = 0;
  for (char c : s) out = out * 10 + static_cast<uint64_t>(c - '0');
  return true;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and the callers' checks reject the empty
// one. The parts are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool valid_identifier(std::string_view id) {
  if (id.empty()) return false;
  // The cast matters because isalnum is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

}  // namespace

base::Result<Version> parse_version(std::string_view text) {
  auto invalid = [&] { return base::Err("invalid version \"" + std::string(text) + "\""); };
  std::string_view s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  Version v;
  v.text = std::string(s);
  // The build part is cut off before the dash is looked for, because it may hold dashes itself.
  // For "v1.2.3-rc.1+b-7" the build is "b-7", the pre-release list is "rc" and "1", and "1.2.3" is
  // left for the core.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.'))
      if (!valid_identifier(id)) return invalid();
    s = s.substr(0, plus);
  }
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    for (auto id : split(s.substr(dash + 1), '.')) {
      uint64_t n;
      // The number is read just to check its form: "01" is refused, while "01a" is alphanumeric
      // and passes. The identifier itself is stored as text.
      if (!valid_identifier(id) || (is_digits(id) && !read_number(id, n))) return invalid();
      v.pre.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch))
    return invalid();
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // With equal cores, two releases are equal, and otherwise the side without pre-release
  // identifiers ranks higher: 1.0.0 is above 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-rc.1 is above 1.0.0-rc.
  return cmp(a.pre.size(), b.pre.size());
}

base::Result<Manifest> parse_manifest(std::string_view json_text, std::string_view target) {
  using Json = nlohmann::json;
  // The false argument turns off exceptions; malformed text comes back as a discarded value,
  // tested next.
  Json doc = Json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return base::Err("invalid update manifest: not a JSON object");
  // A field of another type counts as absent. That fails the parse for "version", "url" and
  // "signature", but merely leaves notes or date empty.
  auto text_field = [](const Json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version_text = text_field(doc, "version");
  if (!version_text) return base::Err("invalid update manifest: no \"version\"");
  BASE_TRY(version, parse_version(*version_text));
  Manifest m;
  m.version = std::move(version);
  m.notes = text_field(doc, "notes");
  m.date = text_field(doc, "pub_date");
  // Points into `doc` without copying. It stays at the top level when there is no "platforms";
  // once that key exists, a missing target is an error and the top-level fields are not tried.
  const Json* entry = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return base::Err("invalid update manifest: \"platforms\" is not an object");
    auto it = platforms->find(std::string(target));
    if (it == platforms->end() || !it->is_object())
      return base::Err("the update manifest has no entry for " + std::string(target));
    entry = &*it;
  }
  auto url = text_field(*entry, "url");
  auto signature = text_field(*entry, "signature");
  if (!url || url->empty()) return base::Err("invalid update manifest: no \"url\" for " + std::string(target));
  if (!signature || signature->empty())
    return base::Err("invalid update manifest: no \"signature\" for " + std::string(target));
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  return m;
}

std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

// Minisign -----------------------------------------------------------------------------------

namespace {

constexpr size_t kKeyIdBytes = 8;

base::Result<std::string> base64_decode(std::string_view text) {
  // Four characters carry three bytes, and the spare three cover the rounding: 56 characters get a
  // buffer of 45 for their 42 bytes. The real length is set after decoding.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium reports where it stopped instead of failing on leftover text, so
  // the end must be compared with the input's end to refuse trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return base::Err("not Base64");
  out.resize(len);
  return out;
}

// The file's lines without line ends; the text may come Base64-encoded as a whole.
std::vector<std::string> file_lines(std::string_view text) {
  std::string body(text);
  // The word "comment:" tells plain text from an encoded file, as Base64 has no colon. A bare key
  // line decodes to something without that word and is therefore kept as it stands.
  if (body.find("comment:") == std::string::npos) {
    auto decoded = base64_decode(body);
    if (decoded && decoded->find("comment:") != std::string::npos) body = *decoded;
  }
  std::vector<std::string> lines;
  for (auto line : split(body, '\n')) {
    std::string l(line);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Dropping blank lines keeps a final newline from adding a line to the signature's count of
    // four.
    if (!l.empty()) lines.push_back(std::move(l));
  }
  return lines;
}

std::string key_id_text(const unsigned char* id) {
  // minisign prints the id as a little-endian 64-bit number in upper-case hex.
  std::string out;
  char buf[3];
  // Walks from the last byte to the first: bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (size_t i = kKeyIdBytes; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    out += buf;
  }
  return out;
}

struct PublicKey {
  unsigned char id[kKeyIdBytes];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

base::Result<PublicKey> read_public_key(std::string_view text) {
  auto invalid = base::Err("invalid update public key");
  std::string key_line;
  // The last line that is not an untrusted comment is taken, so a key file with its comment and a
  // bare key line both work.
  for (auto& line : file_lines(text))
    if (line.rfind("untrusted comment:", 0) != 0) key_line = line;
  if (key_line.empty()) return invalid;
  auto raw = base64_decode(key_line);
  // The decoded layout is a 2-byte tag, an 8-byte key id and a 32-byte key, 42 bytes in all. The
  // exact size is checked before the copies below read at fixed offsets.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return invalid;
  PublicKey k;
  std::memcpy(k.id, raw->data() + 2, kKeyIdBytes);
  std::memcpy(k.key, raw->data() + 2 + kKeyIdBytes, sizeof k.key);
  return k;
}

}  // namespace

base::Status verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data) {
  // Sodium returns 1 when it is already initialised, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return base::Err("cannot verify the update: the crypto library failed to start");
  BASE_TRY(key, read_public_key(public_key));

  auto invalid = base::Err("invalid update signature");
  auto lines = file_lines(signature);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0) return invalid;
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines[2].rfind(kTrusted, 0) != 0) return invalid;
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line holds tag, key id and signature, 2 + 8 + 64 = 74 bytes; the global line
  // holds just the 64-byte signature. The fixed offsets used from here on depend on these sizes.
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return invalid;
  std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return invalid;
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data());
  // Comparing ids first gives a mismatched key its own message. Matching ids prove nothing by
  // themselves; the verification below does.
  if (std::memcmp(sig_bytes + 2, key.id, kKeyIdBytes) != 0)
    return base::Err("the update is signed with another key (key id " + key_id_text(sig_bytes + 2) +
                     ", expected " + key_id_text(key.id) + ")");
  const unsigned char* signature_bytes = sig_bytes + 2 + kKeyIdBytes;

  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file itself.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  size_t message_len = data.size();
  if (algorithm == "ED") {
    crypto_generichash(digest, sizeof digest, message, message_len, nullptr, 0);
    message = digest;
    message_len = sizeof digest;
  }
  if (crypto_sign_verify_detached(signature_bytes, message, message_len, key.key) != 0)
    return base::Err("the update's signature does not verify: the download is not the signed file");

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::string global_message(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
  // The signed message is the 64 raw signature bytes followed by the comment text without its
  // "trusted comment: " prefix. Any other bytes, such as a kept carriage return, would make the
  // check fail.
  global_message += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key) != 0)
    return base::Err("the update's signature does not verify: its trusted comment was altered");
  return {};
}

}  // namespace webview::plugins::update
