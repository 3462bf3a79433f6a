/*
 * Maps a request path to an embedded asset, and a path to its content type. A lookup cleans and
 * decodes the path once, then tries a few candidate keys by binary search, so the table must be
 * sorted in byte order. The two public functions share no state, and the asset returned points
 * into the caller's table.
 */
#include "webview/assets.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/utf8.h"

namespace webview {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  // One pass only: "%2541" becomes "%41" and is not decoded again.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own step passes the "%", so this skips just the two digits.
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

const Asset* lookup(const AssetTable& table, const std::string& key) {
  const Asset* end = table.assets + table.count;
  const Asset* it = std::lower_bound(table.assets, end, key,
                                     [](const Asset& a, const std::string& k) { return a.key < std::string_view(k); });
  // The search yields the first key not less than the wanted one, hence the equality check.
  return it != end && it->key == key ? it : nullptr;
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  // Done before decoding, so a final "%2F" survives as part of the name.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = base::lossy_utf8(percent_decode(path));
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html".
  std::string name = rest.empty() ? std::string("index.html") : std::string(rest);
  // Keys carry their leading "/".
  for (const std::string& key : {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
    if (const Asset* asset = lookup(table, key)) return asset;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  // Extensions must be lower case here, since the path's is lowered before comparing.
  static constexpr Entry types[] = {
      {".html", "text/html"},         {".htm", "text/html"},
      {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"},
      {".map", "application/json"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
      {".webp", "image/webp"},        {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".woff", "font/woff"},         {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},  {".txt", "text/plain"},
      {".xml", "application/xml"},    {".webmanifest", "application/manifest+json"},
  };
  std::size_t slash = path.rfind('/');
  // Dots in directories must not count: "/v1.2/readme" has no extension.
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file.substr(dot));
  // Taken as unsigned char because tolower is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Entry& e : types)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

}  // namespace webview
