#include <gtest/gtest.h>

#include "walk/glob.h"

namespace {

struct Case {
  const char* pattern;
  const char* path;
  bool is_dir;
  bool expected;
};

bool matches(const char* pattern, const char* path, bool is_dir) {
  auto g = walk::Glob::parse(pattern);
  EXPECT_TRUE(g.ok()) << pattern;
  EXPECT_TRUE(g.ok() && g->has_value()) << pattern;
  std::string_view rel(path);
  std::size_t slash = rel.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  return (*g)->matches(rel, name, is_dir);
}

TEST(Glob, GitIgnoreCases) {
  const Case cases[] = {
      // A pattern without "/" matches the last segment at any depth.
      {"foo", "foo", false, true},
      {"foo", "a/b/foo", false, true},
      {"foo", "a/foo", true, true},
      {"foo", "foobar", false, false},
      {"foo", "foo/bar", false, false},
      {"*.log", "x.log", false, true},
      {"*.log", "deep/dir/x.log", false, true},
      {"*.log", ".log", false, true},
      {"*.log", "x.log.txt", false, false},
      {"*.log", "logs/x", false, false},
      // A trailing "/" restricts to folders but keeps matching at any depth.
      {"build/", "build", true, true},
      {"build/", "build", false, false},
      {"build/", "src/build", true, true},
      // A "/" at the start or in the middle anchors at the folder of the rules.
      {"/build", "build", true, true},
      {"/build", "src/build", true, false},
      {"doc/frotz", "doc/frotz", false, true},
      {"doc/frotz", "a/doc/frotz", false, false},
      {"doc/frotz/", "doc/frotz", true, true},
      {"doc/*.txt", "doc/a.txt", false, true},
      {"doc/*.txt", "doc/x/a.txt", false, false},
      // "*" and "?" never cross "/".
      {"a/*/c", "a/b/c", false, true},
      {"a/*/c", "a/b/x/c", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "a/c", false, false},
      {"a/?", "a/é", false, true},
      // "**" as a whole segment crosses any number of folders.
      {"**/foo", "foo", false, true},
      {"**/foo", "a/b/foo", false, true},
      {"**/foo/bar", "x/foo/bar", false, true},
      {"a/**/b", "a/b", false, true},
      {"a/**/b", "a/x/y/b", false, true},
      {"a/**/b", "ab", false, false},
      {"a/**", "a/x/y", false, true},
      {"a/**", "a", true, false},
      {"src/**", "src/lib/x.rs", false, true},
      // "**" inside a segment is an ordinary star.
      {"a**b", "axxb", false, true},
      {"a/x**/b", "a/x/y/b", false, false},
      // Bracket expressions.
      {"[ab].c", "a.c", false, true},
      {"[ab].c", "c.c", false, false},
      {"[!ab].c", "c.c", false, true},
      {"[^ab].c", "a.c", false, false},
      {"[a-c]x", "bx", false, true},
      {"[]]x", "]x", false, true},
      {"[[:digit:]]*", "9lives", false, true},
      {"[[:digit:]]*", "lives", false, false},
      {"x[/]y", "x/y", false, false},
      // Escapes and special first characters.
      {"\\!important", "!important", false, true},
      {"\\#file", "#file", false, true},
      {"a\\*b", "a*b", false, true},
      {"a\\*b", "axb", false, false},
      {"trail\\ ", "trail ", false, true},
      {"trail  ", "trail", false, true},
      // Matching is case-sensitive and "\" is an ordinary character in names.
      {"Foo", "foo", false, false},
      {"a\\\\b", "a\\b", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.path, c.is_dir), c.expected)
        << "pattern '" << c.pattern << "' path '" << c.path << "' dir " << c.is_dir;
  }
}

TEST(Glob, BlankCommentsAndInvalid) {
  for (const char* none : {"", "   ", "# comment", "!", "/"}) {
    auto g = walk::Glob::parse(none);
    ASSERT_TRUE(g.ok()) << none;
    EXPECT_FALSE(g->has_value()) << none;
  }
  for (const char* bad : {"[abc", "a\\", "[z-a]", "[[:nope:]]"}) {
    EXPECT_FALSE(walk::Glob::parse(bad).ok()) << bad;
  }
}

TEST(Glob, ListLastMatchDecides) {
  auto list = walk::GlobList::from_ignore_text("\xEF\xBB\xBF*.log\r\n!keep.log\n[broken\n\n# c\n");
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.match("a.log", "a.log", false), walk::Verdict::kIgnore);
  EXPECT_EQ(list.match("keep.log", "keep.log", false), walk::Verdict::kKeep);
  EXPECT_EQ(list.match("a.txt", "a.txt", false), walk::Verdict::kNone);
}

TEST(Glob, AdversarialPatternStaysFast) {
  std::string text(4000, 'a');
  // Exponential backtracking would not finish; the star-abort rule keeps this linear-ish.
  EXPECT_FALSE(walk::wildmatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", text));
  EXPECT_FALSE(walk::wildmatch("**/**/**/**/**/**/**/b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/c"));
}

}  // namespace
