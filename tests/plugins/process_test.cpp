// Process restart: the same arguments, and the executable file as it is now, so an update that
// replaced the file is what starts (not the old, deleted file the process was running).
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_harness.h"
#include "support/fixture.h"
#include "webview/plugins/plugins.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Runs the child test `child` from a copy of this program in `dir`, with `extra` after the
// gtest flags; the child's restart records its arguments in dir/restarted.
testing_support::ProcessResult run_child(const TempDir& dir, const std::string& child, const std::string& extra) {
  fs::path app = dir.path() / "app";
  fs::copy_file("/proc/self/exe", app);
  fs::permissions(app, fs::perms(0755));
  std::vector<std::string> argv{app.string(), "--gtest_filter=ProcessChild." + child, "--gtest_also_run_disabled_tests"};
  if (!extra.empty()) argv.push_back(extra);
  return testing_support::run_process(argv, dir.str(), {"NORVI_PLUGIN_TEST_CHILD=1", "NORVI_RESTART_DIR=" + dir.str()});
}

TEST(ProcessPlugin, RestartRunsTheReplacedExecutableWithTheSameArguments) {
  if (plugin_test::in_child()) GTEST_SKIP() << "parent-only test";
  TempDir dir;
  auto r = run_child(dir, "DISABLED_Restart", "extra arg");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("restarted"),
            "--gtest_filter=ProcessChild.DISABLED_Restart --gtest_also_run_disabled_tests extra arg\n")
      << r.out << r.err;
}

TEST(ProcessChild, DISABLED_Restart) {
  // Started again as the old test program: the restart ran the wrong file.
  ASSERT_EQ(std::getenv("NORVI_RESTART_SEEN"), nullptr) << "the replaced executable was started again";
  setenv("NORVI_RESTART_SEEN", "1", 1);
  fs::path dir = std::getenv("NORVI_RESTART_DIR");
  auto process = webview::plugins::make_process_plugin();
  // An update replaces the file by rename; the new "version" records how it was started.
  std::ofstream(dir / "app.new") << "#!/bin/sh\necho \"$@\" > \"$NORVI_RESTART_DIR/restarted\"\n";
  fs::permissions(dir / "app.new", fs::perms(0755));
  fs::rename(dir / "app.new", dir / "app");
  auto answer = plugin_test::call(*process, "restart", nlohmann::json::object());
  // Only reached when the restart failed.
  FAIL() << answer.text;
}

// With windows to close first, the restart only asks for them to close and answers: the
// process is replaced once the last window has gone (here: when the handed re-run is called).
TEST(ProcessPlugin, RestartWaitsForTheWindowsToClose) {
  if (plugin_test::in_child()) GTEST_SKIP() << "parent-only test";
  TempDir dir;
  auto r = run_child(dir, "DISABLED_RestartAfterWindowsClose", "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("restarted"),
            "--gtest_filter=ProcessChild.DISABLED_RestartAfterWindowsClose --gtest_also_run_disabled_tests\n")
      << r.out << r.err;
  EXPECT_EQ(dir.read("waited"), "yes\n") << "the process was replaced before the windows closed\n" << r.out << r.err;
}

TEST(ProcessChild, DISABLED_RestartAfterWindowsClose) {
  ASSERT_EQ(std::getenv("NORVI_RESTART_SEEN"), nullptr) << "the replaced executable was started again";
  setenv("NORVI_RESTART_SEEN", "1", 1);
  fs::path dir = std::getenv("NORVI_RESTART_DIR");
  int asked = 0;
  std::function<void()> rerun;
  auto process = webview::plugins::make_process_plugin([&](std::function<void()> then) {
    ++asked;
    rerun = std::move(then);
  });
  std::ofstream(dir / "app.new") << "#!/bin/sh\necho \"$@\" > \"$NORVI_RESTART_DIR/restarted\"\n";
  fs::permissions(dir / "app.new", fs::perms(0755));
  fs::rename(dir / "app.new", dir / "app");
  // Still here: the windows were asked to close, nothing re-ran yet.
  auto answer = plugin_test::call(*process, "restart", nlohmann::json::object());
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_EQ(asked, 1);
  ASSERT_TRUE(rerun);
  ASSERT_FALSE(fs::exists(dir / "restarted"));
  std::ofstream(dir / "waited") << "yes\n";
  rerun();
  FAIL() << "the re-run returned";
}

}  // namespace
