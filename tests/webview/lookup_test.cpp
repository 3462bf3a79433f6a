// Asset lookup and content types of the app scheme, on a small table of our own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/assets.h"

namespace {

const unsigned char kNoBytes[] = {0};

// Sorted by key, as the generator writes it.
const webview::Asset kAssets[] = {
    {"/assets/index-abc.css", kNoBytes, 0},
    {"/assets/x y.js", kNoBytes, 0},
    {"/docs/index.html", kNoBytes, 0},
    {"/favicon.svg", kNoBytes, 0},
    {"/index.html", kNoBytes, 0},
    {"/page.html", kNoBytes, 0},
    {"/\xEF\xBF\xBD.txt", kNoBytes, 0},
};
const webview::AssetTable kTable{kAssets, std::size(kAssets)};

TEST(FindAsset, RequestPathsResolveInTheDocumentedOrder) {
  struct Case {
    const char* request;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.css", "/assets/index-abc.css"},
      {"/assets/index-abc.css/", "/assets/index-abc.css"},  // one trailing slash removed
      {"/assets/x%20y.js", "/assets/x y.js"},               // percent-decoded
      {"/page", "/page.html"},                              // then path + ".html"
      {"/docs", "/docs/index.html"},                        // then path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt"},                    // invalid UTF-8 becomes U+FFFD
      {"/missing/file.js", "/index.html"},                  // anything unknown is the page
      {"/%zz", "/index.html"},                              // a broken escape stays as it is
      {"/assets/index-abc.css//", "/index.html"},           // only one slash is removed
      {"//favicon.svg", "/index.html"},                     // only one leading slash is removed
      {"favicon.svg", "/favicon.svg"},
  };
  for (const Case& c : cases) {
    const webview::Asset* asset = webview::find_asset(kTable, c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->key, c.key) << c.request;
  }
}

TEST(FindAsset, NothingWhenTheTableHasNoPage) {
  const webview::Asset only[] = {{"/a.js", kNoBytes, 0}};
  const webview::AssetTable table{only, 1};
  EXPECT_EQ(webview::find_asset(table, "/b.js"), nullptr);
  ASSERT_NE(webview::find_asset(table, "/a.js"), nullptr);
  EXPECT_EQ(webview::find_asset(webview::AssetTable{nullptr, 0}, "/"), nullptr);
}

TEST(ContentType, ByExtensionWithScriptsAsJavaScript) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/assets/index-WjUD4OY3.js", "text/javascript"},
      {"/assets/ts.worker-C_Ew8qi5.js", "text/javascript"},
      {"/x.mjs", "text/javascript"},
      {"/index.html", "text/html"},
      {"/assets/index.CSS", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/codicon-abc.ttf", "font/ttf"},
      {"/x.json", "application/json"},
      {"/x.wasm", "application/wasm"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(webview::content_type_for(path), type) << path;
}

}  // namespace
