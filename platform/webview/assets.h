// The embedded asset table: each file of the front-end build stored as one Brotli stream,
// generated at build time by tools/embed-assets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webview {

struct Asset {
  std::string_view key;        // "/index.html", "/assets/index-....js"
  const unsigned char* data;   // Brotli stream; identical files share one stream
  std::size_t size;
};

// Entries sorted by key (byte order), so a lookup is a binary search.
struct AssetTable {
  const Asset* assets;
  std::size_t count;
};

// The asset served for a request path: one trailing "/" removed, percent-decoded (invalid UTF-8
// becomes U+FFFD), one leading "/" removed, "" → "index.html"; then the first of path,
// path + ".html", path + "/index.html", "index.html" that the table holds. nullptr only when
// the table has no "index.html" either.
const Asset* find_asset(const AssetTable& table, std::string_view request_path);

// The decompressed bytes of an asset, or an empty result with ok = false when the stream is corrupt.
struct Decoded {
  bool ok = false;
  std::string bytes;
};
Decoded decode_asset(const Asset& asset);

// Content type for a path by its extension (".js" → "text/javascript", ".html" → "text/html", ...).
std::string_view content_type_for(std::string_view path);

}  // namespace webview
