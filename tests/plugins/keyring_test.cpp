// The keyring plugin against a private Secret Service (its own D-Bus session and keyring
// daemon in a temp folder, never the user's), and with no Secret Service at all. The plugin
// calls run in a child process: the session bus address is read once per process, so each
// scenario needs a fresh one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_harness.h"
#include "support/fixture.h"
#include "webview/plugins/plugins.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plugin_test::call;
using testing_support::TempDir;

bool in_child() { return std::getenv("NORVI_KEYRING_TEST_CHILD") != nullptr; }

// Runs one disabled test of this file in a child process with `env`; fails the calling test when
// the child's test fails.
void run_child(const std::string& test, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=KeyringChild.DISABLED_" + test,
                                   "--gtest_also_run_disabled_tests"};
  std::vector<std::string> full_env = env;
  full_env.push_back("NORVI_KEYRING_TEST_CHILD=1");
  auto r = testing_support::run_process(argv, "", full_env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// A child process started with argv and env, stopped (by its id) when destroyed.
class Daemon {
 public:
  // `input` is written to the daemon's standard input, which is then closed.
  Daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
         const std::string& input = "") {
    int in_pipe[2];
    if (::pipe(in_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_pipe[0], 0);
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
      for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      FILE* out = std::fopen(log.c_str(), "w");
      if (out) {
        ::dup2(fileno(out), 1);
        ::dup2(fileno(out), 2);
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    if (!input.empty()) {
      ssize_t n = ::write(in_pipe[1], input.data(), input.size());
      (void)n;
    }
    ::close(in_pipe[1]);
  }
  ~Daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST(KeyringPlugin, KeepsTheKeyInAPrivateSecretService) {
  if (in_child()) GTEST_SKIP() << "parent-only test";
  std::string dbus = find_program("dbus-daemon"), keyring = find_program("gnome-keyring-daemon"),
              dbus_send = find_program("dbus-send");
  if (dbus.empty() || keyring.empty() || dbus_send.empty())
    GTEST_SKIP() << "no Secret Service can be started here (needs dbus-daemon, dbus-send and gnome-keyring-daemon)";

  TempDir home;
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  std::string address = "unix:path=" + (home.path() / "bus").string();
  std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + home.str(),
                                  "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                  "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
                                  "XDG_CONFIG_HOME=" + (home.path() / "config").string()};
  Daemon bus({dbus, "--session", "--nofork", "--address=" + address}, env, home.path() / "dbus.log");
  for (int i = 0; i < 100 && !fs::exists(home.path() / "bus"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(home.path() / "bus")) << home.read("dbus.log");
  // --unlock reads the login keyring's password from standard input and creates that keyring.
  Daemon secrets({keyring, "--foreground", "--unlock", "--components=secrets"}, env, home.path() / "keyring.log",
                 "norvi-test-password");
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    auto r = testing_support::run_process({dbus_send, "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                           "string:org.freedesktop.secrets"},
                                          "", env);
    ready = r.out.find("boolean true") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready) GTEST_SKIP() << "the keyring daemon did not start: " << home.read("keyring.log");
  run_child("RoundTrip", env);
}

TEST(KeyringPlugin, WithoutASecretServiceThereIsNoKeyAndWritesFailClearly) {
  if (in_child()) GTEST_SKIP() << "parent-only test";
  TempDir home;
  run_child("NoService", {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string(),
                          "HOME=" + home.str(), "DISPLAY=", "XDG_RUNTIME_DIR=" + home.str()});
}

TEST(KeyringChild, DISABLED_RoundTrip) {
  auto keyring = webview::plugins::make_keyring_plugin();
  const std::string secret = "sk-test-\xc3\xa9-0123456789";
  auto empty = call(*keyring, "get", json::object());
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, "null");
  auto set = call(*keyring, "set", {{"value", secret}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(call(*keyring, "get", json::object()).value(), secret);
  // A second plugin (the next start of the app) reads the same item.
  EXPECT_EQ(call(*webview::plugins::make_keyring_plugin(), "get", json::object()).value(), secret);
  ASSERT_TRUE(call(*keyring, "set", {{"value", "replaced"}}).ok);
  EXPECT_EQ(call(*keyring, "get", json::object()).value(), "replaced");
  // Another account of the same schema is a different item.
  webview::plugins::KeyringSettings other;
  other.account = "other-key";
  EXPECT_EQ(call(*webview::plugins::make_keyring_plugin(other), "get", json::object()).text, "null");
  EXPECT_EQ(call(*keyring, "delete", json::object()).text, "null");
  EXPECT_EQ(call(*keyring, "get", json::object()).text, "null");
  EXPECT_EQ(call(*keyring, "delete", json::object()).text, "null") << "deleting nothing is fine";
  EXPECT_EQ(call(*keyring, "set", json::object()).text,
            "invalid args `value` for command `set`: command set missing required key value");
}

TEST(KeyringChild, DISABLED_NoService) {
  auto keyring = webview::plugins::make_keyring_plugin();
  const std::string secret = "sk-never-shown";
  auto get = call(*keyring, "get", json::object());
  EXPECT_TRUE(get.ok) << get.text;
  EXPECT_EQ(get.text, "null");
  auto set = call(*keyring, "set", {{"value", secret}});
  EXPECT_FALSE(set.ok);
  EXPECT_NE(set.text.find("could not store the API key in the Secret Service"), std::string::npos) << set.text;
  EXPECT_EQ(set.text.find(secret), std::string::npos) << "the key must never appear in an error";
  auto del = call(*keyring, "delete", json::object());
  EXPECT_FALSE(del.ok);
  EXPECT_NE(del.text.find("could not delete the API key"), std::string::npos) << del.text;
}

}  // namespace
