// The start sequence of the application binary, where it can be seen without a display.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixture.h"

namespace {

#ifdef NORVI_APP_PATH
TEST(Startup, AContextThatCannotBeBuiltExitsWith101AndOneLine) {
#ifndef WEBVIEW_AUTOMATION
  GTEST_SKIP() << "the failure hook exists only in automation builds";
#endif
  testing_support::TempDir home;
  // No display: a window could not open, so the exit status alone shows how far it got.
  auto result = testing_support::run_process({NORVI_APP_PATH}, home.str(),
                                             {"NORVI_TEST_FAIL_CONTEXT=1", "DISPLAY=", "WAYLAND_DISPLAY=",
                                              "HOME=" + home.str()});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "the generated application context failed during creation: forced by NORVI_TEST_FAIL_CONTEXT\n");
}
#endif

}  // namespace
