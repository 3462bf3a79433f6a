// Process restart: the same arguments, and the executable file as it is now, so an update that
// replaced the file is what starts (not the old, deleted file the process was running).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "plugin_harness.h"
#include "support/fixture.h"
#include "webview/plugins/plugins.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(ProcessPlugin, RestartRunsTheReplacedExecutableWithTheSameArguments) {
  if (plugin_test::in_child()) GTEST_SKIP() << "parent-only test";
  TempDir dir;
  fs::path app = dir.path() / "app";
  fs::copy_file("/proc/self/exe", app);
  fs::permissions(app, fs::perms(0755));
  auto r = testing_support::run_process(
      {app.string(), "--gtest_filter=ProcessChild.DISABLED_Restart", "--gtest_also_run_disabled_tests", "extra arg"},
      dir.str(), {"NORVI_PLUGIN_TEST_CHILD=1", "NORVI_RESTART_DIR=" + dir.str()});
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

}  // namespace
