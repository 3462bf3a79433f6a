// The keyring plugin against a private Secret Service (its own D-Bus session and keyring
// daemon in a temp folder, never the user's), and with no Secret Service at all. The plugin
// calls run in a child process: the session bus address is read once per process, so each
// scenario needs a fresh one.

#include <chrono>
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

// Starts the bus, then the keyring daemon on it, waits until the service has its name, and only
// then runs the round trip in a child. Missing programs or a daemon that doesn't come up skip the
// test, while a bus without a socket fails it.
TEST(KeyringPlugin, KeepsTheKeyInAPrivateSecretService) {
  if (plugin_test::in_child()) GTEST_SKIP() << "parent-only test";
  std::string dbus = plugin_test::find_program("dbus-daemon"), keyring = plugin_test::find_program("gnome-keyring-daemon"),
              dbus_send = plugin_test::find_program("dbus-send");
  if (dbus.empty() || keyring.empty() || dbus_send.empty())
    GTEST_SKIP() << "no Secret Service can be started here (needs dbus-daemon, dbus-send and gnome-keyring-daemon)";

  // Declared before both daemons, so it outlives them: the keyring daemon stops first, then the
  // bus, then the folder goes.
  TempDir home;
  fs::create_directories(home.path() / "run");
  // The XDG base directory rules ask for a runtime folder that only its owner can access.
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  std::string address = "unix:path=" + (home.path() / "bus").string();
  // The bus, the keyring daemon, dbus-send and the child all get this environment, so they meet on
  // the same bus and the same folders.
  std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address, "HOME=" + home.str(),
                                  "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                  "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
                                  "XDG_CONFIG_HOME=" + (home.path() / "config").string()};
  // --nofork keeps the bus in the process that Daemon started, so the signal and the wait in its
  // destructor reach the right one.
  plugin_test::Daemon bus({dbus, "--session", "--nofork", "--address=" + address}, env, home.path() / "dbus.log");
  // Waits up to 100 * 50 ms = 5 s for the socket, which the keyring daemon needs in order to
  // connect.
  for (int i = 0; i < 100 && !fs::exists(home.path() / "bus"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(home.path() / "bus")) << home.read("dbus.log");
  // --unlock reads the login keyring's password from standard input and creates that keyring.
  plugin_test::Daemon secrets({keyring, "--foreground", "--unlock", "--components=secrets"}, env, home.path() / "keyring.log",
                 "norvi-test-password");
  // A running process doesn't yet mean a reachable service, so the bus is asked until the name has
  // an owner.
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    // NameHasOwner is answered by the bus itself and doesn't start the service it asks about.
    auto r = testing_support::run_process({dbus_send, "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                           "string:org.freedesktop.secrets"},
                                          "", env);
    ready = r.out.find("boolean true") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready) GTEST_SKIP() << "the keyring daemon did not start: " << home.read("keyring.log");
  plugin_test::run_in_child("KeyringChild.DISABLED_RoundTrip", env);
}

// Nothing listens at the no-bus path, so connecting to the session bus fails. No helper program is
// needed, so this runs where the other scenario would be skipped.
TEST(KeyringPlugin, WithoutASecretServiceThereIsNoKeyAndWritesFailClearly) {
  if (plugin_test::in_child()) GTEST_SKIP() << "parent-only test";
  TempDir home;
  plugin_test::run_in_child("KeyringChild.DISABLED_NoService", {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string(),
                          "HOME=" + home.str(), "DISPLAY=", "XDG_RUNTIME_DIR=" + home.str()});
}

// The steps build on each other and start from the empty keyring of a fresh temp folder. text is
// the raw JSON answer, where "null" means no key, while value() is compared with the plain string.
TEST(KeyringChild, DISABLED_RoundTrip) {
  auto keyring = webview::plugins::make_keyring_plugin();
  // The two-byte character checks that a key outside ASCII comes back unchanged.
  const std::string secret = "sk-test-\xc3\xa9-0123456789";
  auto empty = call(*keyring, "get", json::object());
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, "null");
  auto set = call(*keyring, "set", {{"value", secret}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(call(*keyring, "get", json::object()).value(), secret);
  // A second plugin (the next start of the app) reads the same item.
  EXPECT_EQ(call(*webview::plugins::make_keyring_plugin(), "get", json::object()).value(), secret);
  // Setting again replaces the stored key, so the next get must give the new one.
  ASSERT_TRUE(call(*keyring, "set", {{"value", "replaced"}}).ok);
  EXPECT_EQ(call(*keyring, "get", json::object()).value(), "replaced");
  // Another account of the same schema is a different item.
  webview::plugins::KeyringSettings other;
  // The default account still holds "replaced" here, so a null answer shows that the account takes
  // part in the lookup.
  other.account = "other-key";
  EXPECT_EQ(call(*webview::plugins::make_keyring_plugin(other), "get", json::object()).text, "null");
  EXPECT_EQ(call(*keyring, "delete", json::object()).text, "null");
  EXPECT_EQ(call(*keyring, "get", json::object()).text, "null");
  EXPECT_EQ(call(*keyring, "delete", json::object()).text, "null") << "deleting nothing is fine";
  // A missing value is refused with an error that names both the argument and the command.
  EXPECT_EQ(call(*keyring, "set", json::object()).text,
            "invalid args `value` for command `set`: command set missing required key value");
}

// Reading without a service counts as having no key and succeeds with null, while set and delete
// are rejected, so a lost write can't pass for a stored key.
TEST(KeyringChild, DISABLED_NoService) {
  auto keyring = webview::plugins::make_keyring_plugin();
  const std::string secret = "sk-never-shown";
  auto get = call(*keyring, "get", json::object());
  EXPECT_TRUE(get.ok) << get.text;
  EXPECT_EQ(get.text, "null");
  auto set = call(*keyring, "set", {{"value", secret}});
  EXPECT_FALSE(set.ok);
  EXPECT_NE(set.text.find("could not store the API key in the Secret Service"), std::string::npos) << set.text;
  // The error text may be shown or logged, so it must not carry the value that was to be stored.
  EXPECT_EQ(set.text.find(secret), std::string::npos) << "the key must never appear in an error";
  auto del = call(*keyring, "delete", json::object());
  EXPECT_FALSE(del.ok);
  EXPECT_NE(del.text.find("could not delete the API key"), std::string::npos) << del.text;
}

}  // namespace
