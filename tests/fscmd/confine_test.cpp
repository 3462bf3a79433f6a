/*
 * Checks that paths resolve to places inside a workspace and are refused when they lead out of it.
 * Before each test the fixture builds a workspace beside entries it must not reach, with links to
 * both sides. Two tables run one path per row through the resolver for existing entries or the one
 * for writing, and the other tests vary the spelling of the root and turn absolute paths into
 * relative ones. Expected paths start with `ws` as built, so they hold only while the temporary
 * folder's own path contains no link.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fscmd/confine.h"
#include "support/fixture.h"

namespace {

using testing_support::TempDir;

class Confine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set first, since `link` builds its paths from it.
    ws = outside.str() + "/ws";
    outside.write("ws/notes/a.md", "a");
    outside.write("secret.txt", "s");
    // Its path begins with the same text as the workspace path, so a plain string prefix test
    // would take it for inside.
    outside.write("ws-sibling/x", "x");
    mkdir((outside.str() + "/elsewhere").c_str(), 0777);
    // A relative target is resolved from the folder holding the link, so this one leads to the
    // file outside.
    link("../secret.txt", "docs-out-file");
    link(outside.str() + "/elsewhere", "docs");
    link("notes", "docs-in");
    link("notes/a.md", "a-link");
    link("missing-target", "dangling");
  }
  // A failed assertion leaves only this helper; SetUp still goes on to the next link.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (ws + "/" + name).c_str()), 0);
  }
  TempDir outside;
  std::string ws;
};

// Links are followed and the target must exist. The dangling link gives the system's error and not
// an escape, because its target would lie inside the workspace.
TEST_F(Confine, ResolveInside) {
  struct Case {
    std::string path;
    std::string expected;  // canonical result, or the error text
    bool ok;
  };
  const std::string esc = "path escapes workspace: ";
  const Case cases[] = {
      {"", ws, true},
      {".", ws, true},
      {"notes/a.md", ws + "/notes/a.md", true},
      {ws + "/notes/a.md", ws + "/notes/a.md", true},
      {"a-link", ws + "/notes/a.md", true},
      {"docs-in/a.md", ws + "/notes/a.md", true},
      {"notes/../notes/a.md", ws + "/notes/a.md", true},
      {"../secret.txt", esc + "../secret.txt", false},
      {outside.str() + "/secret.txt", esc + outside.str() + "/secret.txt", false},
      {outside.str() + "/ws-sibling/x", esc + outside.str() + "/ws-sibling/x", false},
      {"docs", esc + "docs", false},
      {"docs-out-file", esc + "docs-out-file", false},
      {"missing.txt", "No such file or directory (os error 2)", false},
      {"dangling", "No such file or directory (os error 2)", false},
      {std::string("notes\0x", 7), "file name contained an unexpected NUL byte", false},
  };
  for (const Case& c : cases) {
    auto r = fscmd::resolve_inside(ws, c.path);
    EXPECT_EQ(r.ok(), c.ok) << c.path;
    // Picks the value or the error by the actual outcome, so a failed result is never dereferenced
    // even when the row expected success.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected) << c.path;
  }
}

// Missing components are allowed here and `..` is folded: a/./b/../c gives a/c though neither a
// nor b exists, while a/../../x climbs one level too far. Links that exist are still followed, so
// docs-in/new.txt lands in notes.
TEST_F(Confine, ResolveForWrite) {
  struct Case {
    std::string path;
    std::string expected;
    bool ok;
  };
  const std::string esc = "path escapes workspace: ";
  const Case cases[] = {
      {"", ws, true},
      {".", ws, true},
      {"new/deeper/file.txt", ws + "/new/deeper/file.txt", true},
      {"a/./b/../c", ws + "/a/c", true},
      {"a/../../x", esc + "a/../../x", false},
      {"../x", esc + "../x", false},
      {ws + "/abs.txt", ws + "/abs.txt", true},
      {outside.str() + "/abs.txt", esc + outside.str() + "/abs.txt", false},
      {"docs/new.txt", esc + "docs/new.txt", false},
      {"docs-in/new.txt", ws + "/notes/new.txt", true},
      {"docs-out-file", esc + "docs-out-file", false},
      // A dangling link as the first missing component could be created outside.
      {"dangling", esc + "dangling", false},
      {"dangling/x", esc + "dangling/x", false},
      // "\" is an ordinary name character, never a separator.
      {"back\\slash", ws + "/back\\slash", true},
      {std::string("a\0b", 3), "file name contained an unexpected NUL byte", false},
  };
  for (const Case& c : cases) {
    auto r = fscmd::resolve_for_write(ws, c.path);
    EXPECT_EQ(r.ok(), c.ok) << c.path;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected) << c.path;
  }
}

TEST_F(Confine, RootThroughLinkOrTrailingSlashIsTheSame) {
  ASSERT_EQ(symlink(ws.c_str(), (outside.str() + "/ws-link").c_str()), 0);
  for (const std::string& root : {ws + "/", outside.str() + "/ws-link", outside.str() + "/ws-link/"}) {
    // However the root is spelled, the result starts with its real path, without the link or the
    // trailing slash.
    auto r = fscmd::resolve_inside(root, "notes/a.md");
    ASSERT_TRUE(r.ok()) << root;
    EXPECT_EQ(*r, ws + "/notes/a.md");
  }
  EXPECT_EQ(fscmd::resolve_inside(outside.str() + "/nope", "x").error(), "No such file or directory (os error 2)");
}

// The byte 0xFF in the third name becomes the code point 0xDC00 + 0xFF = 0xDCFF, written as the
// three bytes ED B3 BF, so the original byte can be recovered from the text.
TEST_F(Confine, RelativeForm) {
  EXPECT_EQ(*fscmd::relative_form(ws, ws), "");
  EXPECT_EQ(*fscmd::relative_form(ws, ws + "/a/b\\c"), "a/b\\c");
  // A name that is not UTF-8 keeps its bytes: the path text of its byte, not U+FFFD.
  EXPECT_EQ(*fscmd::relative_form(ws, ws + "/bad\xff.txt"), "bad\xED\xB3\xBF.txt");
  EXPECT_EQ(fscmd::relative_form(ws, outside.str() + "/ws-sibling/x").error(), "prefix not found");
}

}  // namespace
