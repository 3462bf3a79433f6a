#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "fscmd/filters.h"
#include "fscmd/list.h"
#include "fscmd/matcher.h"
#include "fscmd/replace.h"
#include "fscmd/search.h"
#include "support/fixture.h"

namespace {

using testing_support::TempDir;

fscmd::SearchQuery query(const std::string& q, bool case_sensitive = true, bool is_regex = false,
                         const std::string& include = "", const std::string& exclude = "") {
  fscmd::SearchQuery s;
  s.query = q;
  s.case_sensitive = case_sensitive;
  s.is_regex = is_regex;
  s.include = include;
  s.exclude = exclude;
  return s;
}

// "path:line:column:length" for each hit.
std::vector<std::string> hits(const std::string& root, const fscmd::SearchQuery& q) {
  auto r = fscmd::search_files(root, q);
  EXPECT_TRUE(r.ok()) << r.error();
  std::vector<std::string> out;
  if (!r.ok()) return out;
  for (const auto& m : *r)
    out.push_back(m.path + ":" + std::to_string(m.line) + ":" + std::to_string(m.column) + ":" +
                  std::to_string(m.length));
  return out;
}

using V = std::vector<std::string>;

TEST(SearchFiles, ColumnsAndLengthsCountCharacters) {
  TempDir t;
  t.write("a.txt", "éab ab\n\xF0\x9F\x98\x80" "ab\r\nxx");
  auto r = fscmd::search_files(t.str(), query("ab"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(hits(t.str(), query("ab")), (V{"a.txt:1:2:2", "a.txt:1:5:2", "a.txt:2:2:2"}));
  EXPECT_EQ((*r)[2].line_text, "\xF0\x9F\x98\x80" "ab");
  EXPECT_EQ(hits(t.str(), query("é.", true, true)), (V{"a.txt:1:1:2"}));
}

TEST(SearchFiles, LiteralMatchingRules) {
  TempDir t;
  t.write("a.txt", "aaaa\nStraße STRASSE\n\xE2\x84\xAA" "elvin\nİi\n");  // KELVIN SIGN, dotted capital I
  EXPECT_EQ(hits(t.str(), query("aa")), (V{"a.txt:1:1:2", "a.txt:1:3:2"}));
  EXPECT_EQ(hits(t.str(), query("AA", false)), (V{"a.txt:1:1:2", "a.txt:1:3:2"}));
  EXPECT_EQ(hits(t.str(), query("straße", false)), (V{"a.txt:2:1:6"}));
  // One character against one character: "ß" never equals "SS".
  EXPECT_EQ(hits(t.str(), query("strasse", false)), (V{"a.txt:2:8:7"}));
  EXPECT_EQ(hits(t.str(), query("kelvin", false)), (V{"a.txt:3:1:6"}));
  // U+0130 lowers to two characters, so it matches only itself.
  EXPECT_EQ(hits(t.str(), query("i", false)), (V{"a.txt:3:5:1", "a.txt:4:2:1"}));
  EXPECT_EQ(hits(t.str(), query("\xC4\xB0", false)), (V{"a.txt:4:1:1"}));
}

TEST(SearchFiles, RegexRules) {
  TempDir t;
  t.write("a.txt", "baaab\nfoo_bar 42 ٤٢\nnamé\n");
  // Empty matches are never hits.
  EXPECT_EQ(hits(t.str(), query("a*", true, true)), (V{"a.txt:1:2:3", "a.txt:2:6:1", "a.txt:3:2:1"}));
  EXPECT_EQ(hits(t.str(), query("^b|b$", true, true)), (V{"a.txt:1:1:1", "a.txt:1:5:1"}));
  // \d and \w are Unicode-aware.
  EXPECT_EQ(hits(t.str(), query("\\d+", true, true)), (V{"a.txt:2:9:2", "a.txt:2:12:2"}));
  EXPECT_EQ(hits(t.str(), query("(?<w>\\w+)é", true, true)), (V{"a.txt:3:1:4"}));
  EXPECT_EQ(hits(t.str(), query("[\\w]+$", true, true)), (V{"a.txt:1:1:5", "a.txt:2:12:2", "a.txt:3:1:4"}));
  EXPECT_EQ(hits(t.str(), query("FOO", false, true)), (V{"a.txt:2:1:3"}));
  auto bad = fscmd::search_files(t.str(), query("(", true, true));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid regex: ", 0), 0u) << bad.error();
  EXPECT_EQ(hits(t.str(), query("(", true, false)), V{});
}

TEST(SearchFiles, EmptyQueryAndErrors) {
  TempDir t;
  t.write("a.txt", "x");
  EXPECT_EQ(hits(t.str(), query("", true, false, "[bad")), V{});
  EXPECT_EQ(fscmd::search_files(t.str(), query("x", true, false, "[bad")).error(),
            "invalid include pattern '[bad': unclosed character class; missing ']'");
  EXPECT_EQ(fscmd::search_files(t.str(), query("x", true, false, "", "ok, a\\")).error(),
            "invalid exclude pattern 'a\\': dangling '\\'");
  EXPECT_EQ(fscmd::search_files(t.str() + "/nope", query("x")).error(), "No such file or directory (os error 2)");
}

TEST(SearchFiles, SizeLimitAtTheBoundaryAndSkippedFiles) {
  TempDir t;
  t.write("exact.txt", "needle" + std::string(262144 - 6, '.'));
  t.write("over.txt", "needle" + std::string(262145 - 6, '.'));
  t.write("binary.bin", "needle\xff");
  ASSERT_EQ(mkfifo((t.str() + "/pipe").c_str(), 0644), 0);
  EXPECT_EQ(hits(t.str(), query("needle")), (V{"exact.txt:1:1:6"}));
}

TEST(SearchFiles, CapOfFiveHundredKeepsWalkOrder) {
  TempDir t;
  for (int i = 0; i < 7; ++i) t.write("f" + std::to_string(i) + ".txt", std::string(100, 'x') + "\n" + std::string(100, 'x'));
  auto r = fscmd::search_files(t.str(), query("x"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 500u);
  // Files come whole, in walk order: the first two files fully, then 100 hits of the third.
  std::vector<std::string> order;
  for (const auto& m : *r)
    if (order.empty() || order.back() != m.path) order.push_back(m.path);
  ASSERT_EQ(order.size(), 3u);
  std::vector<std::string> walk_order;
  auto walked = fscmd::walk_entries(t.str(), false);
  for (const auto& e : *walked) walk_order.push_back(e.path);
  EXPECT_EQ(order, V(walk_order.begin(), walk_order.begin() + 3));
  EXPECT_EQ(r->back().line, 1u);
  EXPECT_EQ(r->back().column, 100u);
}

TEST(SearchFiles, IncludeAndExcludeLists) {
  TempDir t;
  for (const char* f : {"src/a.ts", "src/deep/b.ts", "lib/c.ts", "lib/d.js", "e.md", "lib/src/f.ts"}) t.write(f, "hit");
  auto sorted = [](V v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(hits(t.str(), query("hit", true, false, "src/**, *.md"))),
            (V{"e.md:1:1:3", "src/a.ts:1:1:3", "src/deep/b.ts:1:1:3"}));
  EXPECT_EQ(sorted(hits(t.str(), query("hit", true, false, "", "*.ts"))), (V{"e.md:1:1:3", "lib/d.js:1:1:3"}));
  EXPECT_EQ(sorted(hits(t.str(), query("hit", true, false, "!*.ts,!*.md"))), (V{"lib/d.js:1:1:3"}));
  EXPECT_EQ(sorted(hits(t.str(), query("hit", true, false, "*.ts,!lib/**"))),
            (V{"src/a.ts:1:1:3", "src/deep/b.ts:1:1:3"}));
}

TEST(SearchFiles, LinksOutsideTheWorkspaceAreNeverRead) {
  TempDir outer;
  outer.write("secret.txt", "needle");
  outer.write("ws/in.txt", "needle");
  std::string ws = outer.str() + "/ws";
  ASSERT_EQ(symlink((outer.str() + "/secret.txt").c_str(), (ws + "/out-link").c_str()), 0);
  ASSERT_EQ(symlink("in.txt", (ws + "/in-link").c_str()), 0);
  // The inside link and its target are one file, listed once under the name walked first.
  auto found = hits(ws, query("needle"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0] == "in-link:1:1:6" || found[0] == "in.txt:1:1:6") << found[0];
  auto r = fscmd::replace_in_files(ws, query("needle"), "pin", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(outer.read("secret.txt"), "needle");
}

TEST(SearchFiles, AdversarialRegexStaysLinear) {
  TempDir t;
  t.write("a.txt", std::string(200000, 'a'));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hits(t.str(), query("(a*)*b", true, true)), V{});
  EXPECT_EQ(hits(t.str(), query("(a|aa)+$x", true, true)), V{});
  // Long literal needles that almost match everywhere.
  t.write("b.txt", std::string(250000, 'a') + "b");
  std::string needle = std::string(5000, 'a') + "b";
  EXPECT_EQ(hits(t.str(), query(needle, true)), V{"b.txt:1:245001:5001"});
  EXPECT_EQ(hits(t.str(), query(needle, false)), V{"b.txt:1:245001:5001"});
  // Generous bound: a backtracking engine would take longer than the universe has left.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Replace, ExpansionRules) {
  auto m = fscmd::Matcher::create("(?<word>[a-z]+)-(\\d+)", true, true);
  ASSERT_TRUE(m.ok());
  struct Case {
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"$2:$1", "42:abc"},         {"${word}!", "abc!"},         {"$word!", "abc!"},
      {"$words", ""},              {"${2}x", "42x"},             {"$2x", ""},
      {"$$1", "$1"},               {"$", "$"},                   {"a$-b", "a$-b"},
      {"${nope}|$9", "|"},         {"${unclosed", "${unclosed"}, {"$0", "abc-42"},
  };
  for (const Case& c : cases) EXPECT_EQ(m->replace_hit("abc-42", c.replacement), c.expected) << c.replacement;
  // The expression run on the hit alone: text of the hit outside its first match stays.
  auto look = fscmd::Matcher::create("b", true, true);
  EXPECT_EQ(look->replace_hit("b", "[$0]"), "[b]");
  auto literal = fscmd::Matcher::create("$1", true, false);
  EXPECT_EQ(literal->replace_hit("$1", "$0"), "$0");
}

TEST(Replace, TargetsEndingsAndUnchangedFiles) {
  TempDir t;
  t.write("a.txt", "x x x\r\nx\n last");
  t.write("b.txt", "x\n");
  t.write("same.txt", "x");
  chmod((t.str() + "/a.txt").c_str(), 0754);
  std::vector<fscmd::ReplaceTarget> targets = {{"a.txt", 1, 3}, {"a.txt", 2, 1}, {"b.txt", 9, 9}};
  auto r = fscmd::replace_in_files(t.str(), query("x"), "yy", targets);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].path, "a.txt");
  EXPECT_EQ((*r)[0].count, 2u);
  EXPECT_EQ(t.read("a.txt"), "x yy x\r\nyy\n last");
  EXPECT_EQ(t.read("b.txt"), "x\n");
  struct stat st;
  stat((t.str() + "/a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0754u);
  // A replacement that gives back the same text writes and reports nothing.
  auto same = fscmd::replace_in_files(t.str(), query("x", true, false, "same.txt"), "x", std::nullopt);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->empty());
  // Regex with a group reference, every hit.
  auto all = fscmd::replace_in_files(t.str(), query("(y+)", true, true), "<$1>", std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(t.read("a.txt"), "x <yy> x\r\n<yy>\n last");
  // No temporary file is left beside the replaced one.
  auto listed = fscmd::walk_entries(t.str(), true);
  EXPECT_EQ(listed->size(), 3u);
}

TEST(Replace, ThroughCommandTableWithTargets) {
  TempDir t;
  t.write("a.txt", "ab ab ab");
  nlohmann::json args = {{"root", t.str()},  {"query", "ab"},   {"replacement", "X"}, {"caseSensitive", true},
                         {"isRegex", false}, {"include", ""},   {"exclude", ""},      {"includeHidden", false},
                         {"targets", {{{"path", "a.txt"}, {"line", 1}, {"column", 4}}, {"a.txt", 1, 7}}}};
  auto r = testing_support::invoke("replace_in_files", args);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nlohmann::json::parse(R"([{"path":"a.txt","count":2}])"));
  EXPECT_EQ(t.read("a.txt"), "ab X X");
  args["targets"] = nlohmann::json::array();
  EXPECT_EQ(testing_support::invoke("replace_in_files", args).value, nlohmann::json::array());
  args["targets"] = {{{"path", "a.txt"}, {"line", 1}}};
  EXPECT_EQ(testing_support::invoke("replace_in_files", args).value,
            "invalid args `targets` for command `replace_in_files`: missing field `column`");
  args["targets"] = nullptr;
  EXPECT_EQ(testing_support::invoke("replace_in_files", args).value,
            nlohmann::json::parse(R"([{"path":"a.txt","count":1}])"));
  EXPECT_EQ(t.read("a.txt"), "X X X");
}

}  // namespace

namespace {

// A hit carries a window of its line: a reply's size follows its hits, not its lines, wherever
// in a long line the hits are, and the hit's place in the window follows from the window's start.
TEST(SearchFiles, HitTextIsAWindowAroundTheHit) {
  TempDir t;
  // One line of 256 KiB of two-byte characters, with "needle" near its start, middle and end.
  std::string filler = "\xC3\xA9";  // "é"
  std::string line;
  std::vector<std::size_t> placed;  // byte offsets of the needles
  for (std::size_t at : {std::size_t(0), std::size_t(3), std::size_t(131072), std::size_t(262000)}) {
    while (line.size() < at) line += filler;
    placed.push_back(line.size());
    line += "needle";
  }
  while (line.size() + 2 <= 262144) line += filler;
  t.write("min.js", line);
  // A window whose ends fall inside four-byte characters.
  std::string emoji = "\xF0\x9F\x98\x80";
  const std::size_t before = fscmd::kHitTextBefore - 3, after = fscmd::kHitTextAfter - 2;
  t.write("utf.txt", "aaa" + emoji + std::string(before, 'a') + "ne" + std::string(after, 'b') + emoji + "tail\n");
  // A hit longer than the window's share for it.
  t.write("long.txt", std::string(5000, 'z') + "\n");

  auto r = fscmd::search_files(t.str(), query("needle"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const auto& m = (*r)[i];
    std::u32string chars;  // the window, character by character
    std::size_t window_bytes = m.line_text.size();
    EXPECT_LE(window_bytes, fscmd::kHitTextBefore + 6 + fscmd::kHitTextAfter);
    // The window is a piece of the line, starting `text_start` characters in.
    std::size_t begin = line.find(m.line_text, placed[i] >= 96 ? placed[i] - 96 : 0);
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(m.text_start, fscmd::count_chars(std::string_view(line).substr(0, begin)));
    std::size_t hit_in_window = m.column - 1 - m.text_start;
    std::string_view w = m.line_text;
    std::size_t byte = 0;
    for (std::size_t c = 0; c < hit_in_window; ++c) byte += (static_cast<unsigned char>(w[byte]) >= 0xC0) ? 2 : 1;
    EXPECT_EQ(w.substr(byte, 6), "needle");
    EXPECT_EQ(m.cut_after, begin + window_bytes < line.size());
  }
  EXPECT_EQ((*r)[0].text_start, 0u);

  auto utf = fscmd::search_files(t.str(), query("ne", true, false, "utf.txt"));
  ASSERT_TRUE(utf.ok());
  ASSERT_EQ(utf->size(), 1u);
  const auto& u = (*utf)[0];
  // The four-byte characters at both ends are left out whole.
  EXPECT_EQ(u.line_text, std::string(before, 'a') + "ne" + std::string(after, 'b'));
  EXPECT_EQ(u.text_start, 4u);
  EXPECT_EQ(u.column, 4 + before + 1);
  EXPECT_TRUE(u.cut_after);

  auto long_hit = fscmd::search_files(t.str(), query("z+", true, true));
  ASSERT_TRUE(long_hit.ok());
  ASSERT_EQ(long_hit->size(), 1u);
  EXPECT_EQ((*long_hit)[0].length, 5000u);
  EXPECT_EQ((*long_hit)[0].line_text, std::string(fscmd::kHitTextHit + fscmd::kHitTextAfter, 'z'));
  EXPECT_TRUE((*long_hit)[0].cut_after);
}

// A line of a quarter million hits costs the hits wanted, not every hit of the line: each
// matcher stops where the caller's count is reached.
TEST(SearchFiles, ALineOfManyHitsStopsAtTheCap) {
  const std::string line = std::string(262143, 'e');
  struct Case {
    const char* query;
    bool case_sensitive;
    bool regex;
  };
  for (const Case& c : {Case{"e", true, false}, Case{"E", false, false}, Case{"e", true, true}}) {
    SCOPED_TRACE(std::string(c.query) + (c.regex ? " regex" : c.case_sensitive ? " literal" : " folded"));
    auto m = fscmd::Matcher::create(c.query, c.case_sensitive, c.regex);
    ASSERT_TRUE(m.ok());
    std::vector<std::pair<std::size_t, std::size_t>> out = {{7, 7}};  // hits already held count
    m->find_in_line(line, out, fscmd::kSearchHitCap);
    ASSERT_EQ(out.size(), fscmd::kSearchHitCap);
    EXPECT_EQ(out[1], (std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_EQ(out.back(), (std::pair<std::size_t, std::size_t>{fscmd::kSearchHitCap - 2, 1}));
    auto hits = m->scan(line + "\n" + line, fscmd::kSearchHitCap);
    ASSERT_EQ(hits.size(), fscmd::kSearchHitCap);
    EXPECT_EQ(hits.back().line, 1u);
  }
}

// The reply as the page gets it stays within its budget wherever the bytes come from: control
// characters around every hit (each written as a six-byte escape) or a path of thousands of
// bytes repeated on every hit. A reply cut short says so.
TEST(SearchFiles, RepliesStayWithinTheirBudget) {
  auto reply = [](const std::string& root) {
    return testing_support::invoke("search_files", {{"root", root}, {"query", "needle"}, {"caseSensitive", false},
                                                    {"isRegex", false}, {"include", ""}, {"exclude", ""},
                                                    {"includeHidden", false}, {"countLeftOut", true}});
  };
  TempDir controls;
  std::string unit = std::string(400, '\x01') + "needle";
  std::string text;
  while (text.size() + unit.size() <= 262000) text += unit;
  controls.write("ctl.js", text);
  auto r = reply(controls.str());
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["matches"].size(), fscmd::kSearchHitCap);
  EXPECT_EQ(r.value["cut"], false);
  // Every window's escaped text within its share.
  for (const auto& m : r.value["matches"]) {
    ASSERT_LE(fscmd::json_text_size(m["lineText"].get<std::string>()),
              fscmd::kHitTextBefore + fscmd::kHitTextHit + fscmd::kHitTextAfter);
  }
  EXPECT_LE(r.value.dump().size(), 400000u);

  TempDir deep;
  std::string dir;
  for (int i = 0; i < 16; ++i) dir += (i ? "/" : "") + std::string(240, 'd');
  std::string many;
  for (int i = 0; i < 600; ++i) many += "needle\n";
  deep.write(dir + "/x.txt", many);
  r = reply(deep.str());
  ASSERT_TRUE(r.ok) << r.value;
  const auto& matches = r.value["matches"];
  EXPECT_LE(r.value.dump().size(), fscmd::kSearchReplyBudget);
  EXPECT_EQ(r.value["cut"], true);
  ASSERT_GT(matches.size(), 100u);
  ASSERT_LT(matches.size(), fscmd::kSearchHitCap);
  // The first hits, in order, and nothing after the cut.
  for (std::size_t i = 0; i < matches.size(); ++i) EXPECT_EQ(matches[i]["line"], i + 1);
  // Without the count, the same hits as a plain list.
  auto plain = testing_support::invoke("search_files", {{"root", deep.str()}, {"query", "needle"}, {"caseSensitive", false},
                                                        {"isRegex", false}, {"include", ""}, {"exclude", ""},
                                                        {"includeHidden", false}});
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.value, matches);
}

}  // namespace

namespace {

// A search that never answers would hang the whole suite: past the limit the test binary ends
// with a failure instead.
std::vector<fscmd::SearchMatch> search_or_die(const std::string& root, const fscmd::SearchQuery& q) {
  auto running = std::async(std::launch::async, [&] { return fscmd::search_files(root, q); });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "search_files did not answer within 60 s\n");
    std::_Exit(1);
  }
  auto r = running.get();
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::vector<fscmd::SearchMatch>{};
}

// Many names for one file: each name's hits are found and then dropped as the same file, so the
// hits waiting to be collected pile up without ever adding to the reply.
TEST(SearchFiles, ManyNamesForOneFileStillAnswer) {
  std::string changelog;
  for (int i = 0; i < 120; ++i) changelog += "- fix number " + std::to_string(i) + "\n";
  struct Layout {
    const char* name;
    std::function<void(const TempDir&)> make;
  };
  std::vector<Layout> layouts = {
      {"links to a shared changelog",
       [&](const TempDir& t) {
         t.write("CHANGELOG.md", changelog);
         for (int p = 0; p < 40; ++p) {
           std::string dir = "packages/p" + std::to_string(100 + p);
           t.write(dir + "/index.js", "export {}\n");
           t.write(dir + "/package.json", "{}\n");
           ASSERT_EQ(symlink("../../CHANGELOG.md", (t.str() + "/" + dir + "/CHANGELOG.md").c_str()), 0);
         }
       }},
      {"hard links to one file",
       [&](const TempDir& t) {
         t.write("a/one.txt", changelog);
         for (int i = 0; i < 300; ++i) {
           std::string name = t.str() + "/h" + std::to_string(1000 + i) + ".txt";
           ASSERT_EQ(link((t.str() + "/a/one.txt").c_str(), name.c_str()), 0);
         }
       }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir t;
    layout.make(t);
    // The workers' timing differs from run to run; repeat so an unlucky order shows up.
    for (int run = 0; run < 30; ++run) {
      auto found = search_or_die(t.str(), query("fix"));
      ASSERT_EQ(found.size(), 120u);
      for (const auto& m : found) EXPECT_EQ(m.path, found[0].path);
    }
  }
}

}  // namespace
