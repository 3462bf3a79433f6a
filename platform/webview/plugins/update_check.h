// The pure parts of the updater: version order, the update manifest and minisign signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace webview::plugins::update {

// A semantic version (major.minor.patch[-pre][+build]); a leading "v" is accepted.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string text;              // as written, without the "v"
};
base::Result<Version> parse_version(std::string_view text);
// Negative, zero or positive as `a` has lower, equal or higher precedence than `b` (build
// metadata is ignored, a pre-release ranks below its release).
int compare_versions(const Version& a, const Version& b);

// What the update server's latest.json offers for one platform:
//   {"version": "1.2.3", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// (a manifest without "platforms" may give "url" and "signature" at the top level).
struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // the minisign signature file, as text or in Base64
};
base::Result<Manifest> parse_manifest(std::string_view json_text, std::string_view target);

// This build's platform key in manifests, e.g. "linux-x86_64".
std::string platform_target();

// Ok when `signature` (a minisign signature file, as text or Base64 of it) is a valid signature
// of `data` by `public_key` (a minisign public-key file, as text or Base64 of it, or the bare
// key line): key ids match, the signature verifies (plain "Ed" or prehashed "ED"), and so does
// the global signature over the trusted comment.
base::Status verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data);

}  // namespace webview::plugins::update
