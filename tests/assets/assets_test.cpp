// The embedded asset table: the embedder's output decodes back to every file, and requests
// find the assets the page relies on.
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "assets/asset_table.h"
#include "support/fixture.h"
#include "webview/assets.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened yields an empty
// string, not an error.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds keys in the table's form: assets/app.js below `dir` becomes "/assets/app.js". Folders
// themselves get no entry.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), dir).generic_string()] = read_bytes(e.path());
  return out;
}

std::string decoded(const webview::Asset* a) {
  if (!a) return "<none>";
  auto d = webview::decode_asset(*a);
  EXPECT_TRUE(d.ok) << a->key;
  return d.bytes;
}

// One row of a generated table, read back from the source text.
struct Row {
  std::string key;
  size_t offset = 0;
  // Length of the compressed stream, not of the original file.
  size_t size = 0;
};

// Runs the embedder on `dir` and reads back its rows and blob.
struct Embedded {
  // Kept in the order of the generated source, which the sorting check relies on.
  std::vector<Row> rows;
  std::string blob;
  std::string source;
};

// Runs the embedder, then parses its generated C++ text instead of compiling it. Failures use
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
Embedded embed(const fs::path& dir, const fs::path& out_cpp, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {EMBED_ASSETS_PATH, dir.string(), out_cpp.string(), "--quality", "5"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto r = testing_support::run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  Embedded e;
  e.source = read_bytes(out_cpp);
  e.blob = read_bytes(out_cpp.string() + ".bin");
  // {std::string_view("<key>", <len>), norvi_asset_blob + <offset>, <size>},
  std::regex row(R"re(\{std::string_view\("((?:[^"\\]|\\[0-7]{3})*)", (\d+)\), norvi_asset_blob \+ (\d+), (\d+)\})re");
  // The matches point into e.source, so that string must stay unchanged during the loop.
  for (std::sregex_iterator it(e.source.begin(), e.source.end(), row), end; it != end; ++it) {
    std::string lit = (*it)[1], key;
    for (size_t i = 0; i < lit.size(); ++i) {
      if (lit[i] == '\\') {
        // Undoes a three-digit octal escape: \042 becomes byte 34, the double quote. Adding 3 here
        // and 1 in the loop header steps over all four characters.
        key += static_cast<char>(std::stoi(lit.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        key += lit[i];
      }
    }
    // The declared length counts bytes after unescaping, so a\042b must declare 3, not 6.
    EXPECT_EQ(key.size(), std::stoul((*it)[2]));
    e.rows.push_back({key, std::stoul((*it)[3]), std::stoul((*it)[4])});
  }
  return e;
}

TEST(EmbedAssets, EveryFileRoundTripsAndIdenticalFilesShareOneStream) {
  TempDir dist, out;
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  std::string noise(1 << 20, '\0');  // incompressible, larger than one window block
  for (auto& c : noise) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a repetitive script\n";
  dist.write("index.html", "<!doctype html><div id=\"root\"></div>");
  dist.write("favicon.svg", "<svg>logo</svg>");
  dist.write("norvi-logo.svg", "<svg>logo</svg>");
  dist.write("assets/app.js", text);
  dist.write("assets/noise.bin", noise);
  // Even an empty file needs a row and must decode back to nothing.
  dist.write("assets/empty.txt", "");
  // Quotes, a backslash and a non-ASCII letter exercise the key escaping that embed() reverses.
  dist.write("assets/a b \"q\" \\ é.txt", "odd name");
  dist.write("Zeta.txt", "upper case sorts before lower case");

  Embedded e = embed(dist.path(), out.path() / "table.cpp");
  auto files = files_under(dist.path());
  // Together with the lookup of every file's key below, equal counts rule out extra and duplicate
  // rows.
  ASSERT_EQ(e.rows.size(), files.size());

  std::vector<std::string> keys;
  std::map<std::string, Row> by_key;
  for (auto& r : e.rows) {
    keys.push_back(r.key);
    by_key[r.key] = r;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "keys must be in byte order for the lookup";
  for (auto& [key, bytes] : files) {
    ASSERT_TRUE(by_key.count(key)) << key;
    const Row& r = by_key[key];
    // Checked before the pointer is formed, so a wrong row cannot make the decoder read past the
    // blob.
    ASSERT_LE(r.offset + r.size, e.blob.size());
    webview::Asset a{key, reinterpret_cast<const unsigned char*>(e.blob.data()) + r.offset, r.size};
    auto d = webview::decode_asset(a);
    ASSERT_TRUE(d.ok) << key;
    EXPECT_EQ(d.bytes, bytes) << key;
  }
  EXPECT_EQ(by_key["/favicon.svg"].offset, by_key["/norvi-logo.svg"].offset);
  EXPECT_LT(by_key["/assets/app.js"].size, text.size() / 10);
  // Seven distinct contents, so seven streams laid end to end.
  std::set<size_t> offsets;
  for (auto& r : e.rows) offsets.insert(r.offset);
  // Eight files less one for the repeated logo. The empty file has an offset of its own because a
  // brotli stream takes at least one byte even for no data.
  EXPECT_EQ(offsets.size(), files.size() - 1);
}

TEST(EmbedAssets, CachedStreamsAreReusedOnlyWhenTheyDecodeToTheFile) {
  TempDir dist, out;
  dist.write("index.html", "first version of the page");
  fs::path cache = out.path() / "cache";
  // This run fills the cache that the loop below damages.
  Embedded first = embed(dist.path(), out.path() / "t.cpp", {"--cache", cache.string()});
  ASSERT_EQ(first.rows.size(), 1u);

  // Corrupt every cache entry: the embedder must notice and compress again.
  for (auto& entry : fs::directory_iterator(cache)) {
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << "garbage";
  }
  // Overwrites the same output files; the earlier results remain usable because embed() read them
  // into memory.
  Embedded second = embed(dist.path(), out.path() / "t.cpp", {"--cache", cache.string()});
  ASSERT_EQ(second.rows.size(), 1u);
  // With a single row, the stream is expected at the very start of the blob.
  webview::Asset a{"/index.html", reinterpret_cast<const unsigned char*>(second.blob.data()), second.rows[0].size};
  EXPECT_EQ(decoded(&a), "first version of the page");

  // A changed file changes the blob and the source that names it.
  dist.write("index.html", "second version of the page");
  Embedded third = embed(dist.path(), out.path() / "t.cpp", {"--cache", cache.string()});
  EXPECT_NE(third.source, second.source);
  webview::Asset b{"/index.html", reinterpret_cast<const unsigned char*>(third.blob.data()), third.rows[0].size};
  EXPECT_EQ(decoded(&b), "second version of the page");
}

TEST(DecodeAsset, CorruptTruncatedOrOverlongStreamsFail) {
  std::string data(100000, 'x');
  // Varies every seventh byte, giving a, h, o, v, c and so on among the x's, so the data is not
  // one uniform run.
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>('a' + i % 26);
  std::string stream(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  // Goes in as the buffer's capacity and comes back as the compressed length.
  size_t n = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &n,
                                    reinterpret_cast<uint8_t*>(stream.data())));
  // Drops the unused tail; left in place, it would count as trailing bytes and spoil the valid
  // case.
  stream.resize(n);
  // The asset merely points into `s`. Passing a temporary works because it lives until the whole
  // decode expression has finished.
  auto as_asset = [](const std::string& s) {
    return webview::Asset{"/x", reinterpret_cast<const unsigned char*>(s.data()), s.size()};
  };
  auto good = webview::decode_asset(as_asset(stream));
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(good.bytes, data);

  EXPECT_FALSE(webview::decode_asset(as_asset(stream.substr(0, stream.size() / 2))).ok);
  EXPECT_FALSE(webview::decode_asset(as_asset(stream + "trailing")).ok);
  std::string flipped = stream;
  flipped[flipped.size() / 2] ^= 0x5a;
  auto bad = webview::decode_asset(as_asset(flipped));
  // Brotli streams carry no checksum, so a flipped byte may still decode. Either a failure or
  // different bytes is accepted.
  EXPECT_TRUE(!bad.ok || bad.bytes != data);
  // No bytes at all is not a valid stream, unlike the stream of an empty file.
  EXPECT_FALSE(webview::decode_asset(as_asset("")).ok);
}

// The table compiled into the executable against the folder it was built from.
class BuiltTable : public ::testing::Test {
 protected:
  const webview::AssetTable& table = norvi_asset_table();
  // Read anew for each test, since gtest builds a fresh fixture every time.
  std::map<std::string, std::string> files = files_under(NORVI_EMBEDDED_DIST);

  const webview::Asset* find(std::string_view path) { return webview::find_asset(table, path); }
};

TEST_F(BuiltTable, HoldsEveryFileOfTheBuildByteForByte) {
  // Equal counts, strictly rising keys and a matching file for each key together prove that table
  // and folder hold the same set.
  ASSERT_EQ(table.count, files.size());
  for (size_t i = 0; i < table.count; ++i) {
    const auto& a = table.assets[i];
    if (i > 0) EXPECT_LT(table.assets[i - 1].key, a.key);
    ASSERT_TRUE(files.count(std::string(a.key))) << a.key;
    EXPECT_EQ(decoded(&a), files[std::string(a.key)]) << a.key;
  }
}

TEST_F(BuiltTable, RequestPathsFindTheAssetsThePageUses) {
  std::string index = files.at("/index.html");
  // The root, an empty path, an unknown file and a bare folder name are all answered with the
  // index page.
  EXPECT_EQ(decoded(find("/")), index);
  EXPECT_EQ(decoded(find("")), index);
  EXPECT_EQ(decoded(find("/no/such/file.js")), index);
  EXPECT_EQ(decoded(find("/assets")), index);

  for (auto& [key, bytes] : files) {
    EXPECT_EQ(decoded(find(key)), bytes) << key;
    if (key.size() > 4 && key.ends_with(".css")) {
      // For example, "/x.css/" must find "/x.css" and not fall back to the index page.
      EXPECT_EQ(decoded(find(key + "/")), bytes) << "one trailing slash is dropped: " << key;
    }
  }
}

TEST_F(BuiltTable, PercentEncodedPathsAndTheSharedLogo) {
  if (!files.count("/favicon.svg")) GTEST_SKIP() << "the embedded build has no favicon (front end not built)";
  const std::string& logo = files.at("/favicon.svg");
  // %69 is "i"; in the next request %66 is "f" and %2E is the dot, so both spell /favicon.svg.
  EXPECT_EQ(decoded(find("/fav%69con.svg")), logo);
  EXPECT_EQ(decoded(find("/%66avicon%2Esvg")), logo);
  // Needed first because a missing logo would be answered with the index page, making the
  // comparison below misleading.
  ASSERT_TRUE(files.count("/norvi-logo.svg"));
  EXPECT_EQ(decoded(find("/norvi-logo.svg")), decoded(find("/favicon.svg")));
  // Compares addresses, since equal contents alone would not show that the stream is stored once.
  EXPECT_EQ(find("/norvi-logo.svg")->data, find("/favicon.svg")->data) << "identical files share one stream";
}

}  // namespace
