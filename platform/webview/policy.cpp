// The framework's GTK-free rules: access grants and which addresses a window may show.
#include <string>

#include "webview/webview.h"

namespace webview {

bool glob_match(std::string_view glob, std::string_view label) {
  // Iterative matcher with one backtrack point: linear enough for labels.
  std::size_t g = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < label.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == label[s])) {
      ++g;
      ++s;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      mark = s;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool is_granted(const std::vector<AccessGrant>& grants, std::string_view label, std::string_view command) {
  for (const AccessGrant& grant : grants) {
    bool window_ok = false;
    for (const std::string& glob : grant.windows) window_ok = window_ok || glob_match(glob, label);
    if (!window_ok) continue;
    for (const std::string& c : grant.commands)
      if (c == command) return true;
  }
  return false;
}

std::string refused_text(std::string_view command, std::string_view label) {
  return std::string(command) + " not allowed in window \"" + std::string(label) + "\"";
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The origin part of an http(s) address: scheme, host and port, without the path.
std::string_view origin_of(std::string_view uri) {
  std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::size_t path = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, path);
}

}  // namespace

bool is_app_uri(std::string_view uri, std::string_view dev_url) {
  // Only with the slash: "app://main" alone is a page the bridge is never given to.
  if (starts_with(uri, "app://main/")) return true;
  if (dev_url.empty()) return false;
  std::string_view origin = origin_of(dev_url);
  return !origin.empty() && origin_of(uri) == origin;
}

bool is_inert_frame_uri(std::string_view uri) {
  // Not about:blank: the navigation signal does not tell frames apart, and in the main frame it
  // would be a page without the bridge that never answers a close request. A frame refused it
  // keeps its first empty document, which is the same page.
  return uri == "about:srcdoc" || starts_with(uri, "blob:") || starts_with(uri, "data:");
}

bool is_external_uri(std::string_view uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:");
}

}  // namespace webview
