// The key-value store plugin: entries in memory, files written atomically, plain names only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "plugin_harness.h"
#include "support/fixture.h"
#include "webview/plugins/plugins.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plugin_test::call;
using testing_support::TempDir;

// `store`, `again` and `third` are separate plugins over one folder, so the file is the single
// thing that passes entries from one to the next.
TEST(StorePlugin, EntriesLiveInMemoryUntilSavedAndComeBackFromTheFile) {
  TempDir data;
  fs::path folder = data.path() / "com.norvi.app";
  auto store = webview::plugins::make_store_plugin(folder);

  // Loading a name that has no file yet succeeds with an empty object, so a first start needs no
  // special case.
  auto loaded = call(*store, "load", {{"path", "ui-prefs.json"}});
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.value(), json::object());

  EXPECT_EQ(call(*store, "set", {{"path", "ui-prefs.json"}, {"key", "uiZoom"}, {"value", 110}}).text, "null");
  // The inner braces become a JSON array: nlohmann builds an object from a brace list when each
  // element is itself a pair that starts with a string.
  EXPECT_EQ(call(*store, "set", {{"path", "ui-prefs.json"}, {"key", "recent"}, {"value", {"/a", "/b"}}}).text, "null");
  EXPECT_EQ(call(*store, "set", {{"path", "ui-prefs.json"}, {"key", "gone"}, {"value", true}}).text, "null");
  EXPECT_EQ(call(*store, "get", {{"path", "ui-prefs.json"}, {"key", "uiZoom"}}).value(), 110);
  EXPECT_EQ(call(*store, "get", {{"path", "ui-prefs.json"}, {"key", "missing"}}).text, "null");
  // The answer tells whether the key was there, so the same delete gives true and then false.
  EXPECT_EQ(call(*store, "delete", {{"path", "ui-prefs.json"}, {"key", "gone"}}).text, "true");
  EXPECT_EQ(call(*store, "delete", {{"path", "ui-prefs.json"}, {"key", "gone"}}).text, "false");
  // This has to stand before the save below, which creates the file.
  EXPECT_FALSE(fs::exists(folder / "ui-prefs.json")) << "set must not write the file";

  auto saved = call(*store, "save", {{"path", "ui-prefs.json"}});
  ASSERT_TRUE(saved.ok) << saved.text;
  // `gone` was deleted before the save, so it must be missing from the file as well as from
  // memory.
  json expected = {{"uiZoom", 110}, {"recent", {"/a", "/b"}}};
  EXPECT_EQ(json::parse(data.read("com.norvi.app/ui-prefs.json")), expected);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "ui-prefs.json").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A fresh process reads the file back; a store it only adds to keeps the other entries.
  auto again = webview::plugins::make_store_plugin(folder);
  EXPECT_EQ(call(*again, "load", {{"path", "ui-prefs.json"}}).value(), expected);
  auto third = webview::plugins::make_store_plugin(folder);
  // There is no load before this set. The plugin has to read the file by itself here, or the save
  // would write autoSave alone and lose uiZoom and recent.
  ASSERT_TRUE(call(*third, "set", {{"path", "ui-prefs.json"}, {"key", "autoSave"}, {"value", false}}).ok);
  ASSERT_TRUE(call(*third, "save", {{"path", "ui-prefs.json"}}).ok);
  expected["autoSave"] = false;
  EXPECT_EQ(json::parse(data.read("com.norvi.app/ui-prefs.json")), expected);

  // Stores are separate files.
  EXPECT_EQ(call(*third, "get", {{"path", "llm-config.json"}, {"key", "autoSave"}}).text, "null");
}

TEST(StorePlugin, SaveReplacesTheFileAtomicallyAndLeavesNoTemporary) {
  TempDir data;
  auto store = webview::plugins::make_store_plugin(data.path());
  data.write("workspaces.json", R"({"recent": ["/old"]})");
  // A second name for the old file: an in-place rewrite would change what it shows.
  ASSERT_EQ(::link((data.path() / "workspaces.json").c_str(), (data.path() / "old-copy").c_str()), 0);

  ASSERT_TRUE(call(*store, "set", {{"path", "workspaces.json"}, {"key", "recent"}, {"value", {"/new"}}}).ok);
  // Saves queued back to back are written in the order they were called.
  auto responder_a = std::make_shared<plugin_test::RecordingResponder>();
  // This save goes through handle directly because `call` waits for the answer, and then the two
  // saves could not be pending together. The true from handle means that the command was accepted;
  // its result arrives through the responder.
  webview::PluginCall save_a;
  save_a.args = {{"path", "workspaces.json"}};
  save_a.responder = responder_a;
  ASSERT_TRUE(store->handle("save", save_a));
  // Memory changes between the two saves. If the first write could land after the second, the file
  // might end with "/new" instead of "/newest".
  ASSERT_TRUE(call(*store, "set", {{"path", "workspaces.json"}, {"key", "recent"}, {"value", {"/newest"}}}).ok);
  ASSERT_TRUE(call(*store, "save", {{"path", "workspaces.json"}}).ok);
  // Both saves have answered after this line, so the directory listing below does not race with a
  // write.
  EXPECT_TRUE(responder_a->wait(std::chrono::seconds(30)).ok);

  EXPECT_EQ(json::parse(data.read("workspaces.json")), json({{"recent", {"/newest"}}}));
  EXPECT_EQ(json::parse(data.read("old-copy")), json({{"recent", {"/old"}}}));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(data.path())) names.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before the comparison.
  // Matching exactly two names is what shows that no temporary file stayed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old-copy", "workspaces.json"}));
}

// The text is cut off in the middle of an array, so it does not even parse. Set and save must
// refuse too: a set that started from an empty store would let the next save wipe out content the
// user may still repair.
TEST(StorePlugin, AFileThatIsNotAJsonObjectIsRefusedNotOverwritten) {
  TempDir data;
  data.write("ui-prefs.json", "[1, 2");
  auto store = webview::plugins::make_store_plugin(data.path());
  auto loaded = call(*store, "load", {{"path", "ui-prefs.json"}});
  EXPECT_FALSE(loaded.ok);
  EXPECT_NE(loaded.text.find("not a JSON object"), std::string::npos) << loaded.text;
  EXPECT_FALSE(call(*store, "set", {{"path", "ui-prefs.json"}, {"key", "k"}, {"value", 1}}).ok);
  EXPECT_FALSE(call(*store, "save", {{"path", "ui-prefs.json"}}).ok);
  EXPECT_EQ(data.read("ui-prefs.json"), "[1, 2");
}

TEST(StorePlugin, OnlyPlainFileNamesAreAccepted) {
  TempDir root;
  fs::path folder = root.path() / "data";
  auto store = webview::plugins::make_store_plugin(folder);
  // The explicit length 3 keeps the NUL inside the last name. Without it the string would end at
  // the NUL and become "a", a plain name that is accepted.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../escape.json", "sub/file.json", "/tmp/abs.json", "a/", std::string("a\0b", 3)}) {
    for (const char* command : {"load", "set", "save"}) {
      // All three commands get key and value, so set cannot fail on a missing argument before its
      // path is judged.
      json args = {{"path", name}, {"key", "k"}, {"value", 1}};
      auto answer = call(*store, command, args);
      EXPECT_FALSE(answer.ok) << command << " accepted " << json(name).dump();
      EXPECT_NE(answer.text.find("only a plain file name"), std::string::npos) << answer.text;
    }
  }
  EXPECT_FALSE(fs::exists(root.path() / "escape.json"));
  // A refused name must leave no trace, so neither making the plugin nor the refused commands may
  // create the data folder.
  EXPECT_FALSE(fs::exists(folder));
  // Dots inside a name are fine.
  EXPECT_TRUE(call(*store, "save", {{"path", "..hidden..json"}}).ok);
  // Saving a store that was never set still writes a file, and creates the missing folder on the
  // way.
  EXPECT_TRUE(fs::exists(folder / "..hidden..json"));
}

TEST(StorePlugin, ArgumentsAreCheckedWithTheUsualTexts) {
  TempDir data;
  auto store = webview::plugins::make_store_plugin(data.path());
  // In "key key" the first word belongs to the fixed text and the second is the argument's name;
  // the set case below ends in "key value" for the same reason.
  EXPECT_EQ(call(*store, "get", {{"path", "a.json"}}).text,
            "invalid args `key` for command `get`: command get missing required key key");
  EXPECT_EQ(call(*store, "set", {{"path", "a.json"}, {"key", "k"}}).text,
            "invalid args `value` for command `set`: command set missing required key value");
  EXPECT_EQ(call(*store, "load", {{"path", 5}}).text,
            "invalid args `path` for command `load`: invalid type: integer `5`, expected a string");
  // An unknown command is left unanswered rather than rejected, which the harness reports as
  // answered == false.
  EXPECT_FALSE(call(*store, "nonsense", json::object()).answered);
}

TEST(StorePlugin, DataFolderFollowsXdgDataHome) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // The values are copied at once, since setenv may invalidate the pointers that getenv returned.
  std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(webview::plugins::default_data_folder("com.norvi.app"), fs::path("/data/xdg/com.norvi.app"));
  // A relative XDG_DATA_HOME counts as unset, so the folder falls back to .local/share under HOME.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(webview::plugins::default_data_folder("com.norvi.app"), fs::path("/home/someone/.local/share/com.norvi.app"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(webview::plugins::default_data_folder("com.norvi.app"), fs::path("/home/someone/.local/share/com.norvi.app"));
  // The environment belongs to the whole process, so later tests would see these values.
  // XDG_DATA_HOME is already unset at this point and needs restoring only if it had a value, while
  // HOME needs both branches. The checks above are EXPECTs, so a failed one still gets here.
  if (old_xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
}

}  // namespace
