// A chooser must open in a real folder: the one the page asked for, or the user's home, never
// GTK's "Recent" page, where a folder picker has no folder to pick.
#include "webview/plugins/start_folder.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace {

using testing_support::TempDir;
using webview::plugins::chooser_start_folder;

TEST(ChooserStartFolder, FollowsTheDefaultPathElseHome) {
  TempDir home;
  TempDir work;
  work.write("notes/todo.md", "x");
  const std::string notes = (work.path() / "notes").string();
  struct Case {
    std::optional<std::string> default_path;
    std::string expected;
  } cases[] = {
      {std::nullopt, home.str()},
      {std::string(), home.str()},
      {work.str(), work.str()},
      {notes, notes},
      {notes + "/todo.md", notes},                          // an existing file: its folder
      {notes + "/new.md", notes},                           // a name to save under: its folder
      {(work.path() / "gone/new.md").string(), home.str()},  // nowhere to stand: home
      {std::string("relative-name.md"), home.str()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooser_start_folder(c.default_path, home.str()), c.expected) << c.default_path.value_or("<none>");
}

}  // namespace
