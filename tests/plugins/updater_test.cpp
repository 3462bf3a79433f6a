// The updater: version order, minisign verification with keys made here, and the whole check /
// download / install path against a loopback update server.
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "plugin_harness.h"
#include "support/fixture.h"
#include "webview/plugins/plugins.h"
#include "webview/plugins/update_check.h"

namespace {

namespace fs = std::filesystem;
namespace update = webview::plugins::update;
using nlohmann::json;
using plugin_test::call;
using testing_support::TempDir;

// The encoded length from libsodium includes the terminating NUL: 3 bytes need 4 characters plus
// 1, so the buffer starts at 5 and is cut to 4. The ORIGINAL variant is the standard alphabet with
// padding.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The length is passed explicitly because keys, ids and signatures may contain zero bytes.
std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A minisign key pair made for the test.
struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The id is a label copied into the key line and into each signature. It has no mathematical tie
  // to the key, so two different keys can carry the same one.
  std::string id;  // 8 bytes

  // An empty `key_id` draws a random id; passing another pair's id makes a different key that
  // claims to be that one. sodium_init returns 1 when the library is already set up, so only a
  // negative result is a failure and every pair may call it.
  explicit KeyPair(std::string key_id = "") {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk, sk);
    id = key_id;
    if (id.empty()) {
      id.resize(8);
      randombytes_buf(id.data(), id.size());
    }
  }
  // The line encodes 2 bytes of algorithm, 8 of id and 32 of public key: 42 bytes, or 56 Base64
  // characters.
  std::string key_line() const { return b64("Ed" + id + bytes(pk, sizeof pk)); }
  std::string public_file() const { return "untrusted comment: minisign public key\n" + key_line() + "\n"; }
  // The configuration's form: Base64 of the whole public-key file.
  std::string config_text() const { return b64(public_file()); }

  // The length output is nullptr because an Ed25519 signature has the fixed size
  // crypto_sign_BYTES.
  std::string detached(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return bytes(sig, sizeof sig);
  }
  // A signature file for `data` ("Ed" signs the data, "ED" its BLAKE2b-512 digest).
  std::string sign(const std::string& data, const std::string& algorithm = "ED",
                   const std::string& trusted = "timestamp:1700000000\tfile:norvi") const {
    // `message` is what gets signed: the data itself for "Ed", or its digest for "ED". The
    // algorithm name is written into the signature line, so the verifier knows which one to
    // rebuild.
    std::string message = data;
    if (algorithm == "ED") {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      // The maximum output size is 64 bytes, which makes this BLAKE2b-512; the null key of length
      // 0 selects the unkeyed hash.
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message = bytes(digest, sizeof digest);
    }
    std::string sig = detached(message);
    // The global signature covers the raw 64 signature bytes followed by the comment text, without
    // the "trusted comment: " prefix or the line end. That ties the comment to this one signature.
    std::string global = detached(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" + b64(algorithm + id + sig) +
           "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n";
  }
};

TEST(UpdateVersions, SemanticVersionPrecedence) {
  // Each is lower than the next.
  std::vector<std::string> ordered = {"0.9.9",        "0.19.4",      "0.19.10",      "1.0.0-alpha",
                                      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                                      "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",        "1.0.1",
                                      "1.1.0",         "2.0.0",       "10.0.0"};
  // Neighbours are compared in both directions, so a comparison that is not symmetric fails as
  // well. The pair 0.19.4 and 0.19.10 needs numeric parts: as text, "4" would sort after "10".
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = update::parse_version(ordered[i]);
    auto b = update::parse_version(ordered[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(update::compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(update::compare_versions(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // The leading "v" is dropped from the stored text, while the build part stays in the text and
  // does not affect the order.
  auto v = update::parse_version("v0.19.4+build.7");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->text, "0.19.4+build.7");
  EXPECT_EQ(update::compare_versions(*v, *update::parse_version("0.19.4")), 0) << "build metadata is ignored";

  // Among these are a missing or surplus part, leading zeros (also in a numeric pre-release part,
  // as in "1.0.0-01"), empty parts after "-" or "+", and characters outside the allowed set.
  for (std::string bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.02.0", "1.0.0-", "1.0.0-01", "1.0.0+", "a.b.c",
                          "1.0.0-al pha", "-1.0.0", "1..0"})
    EXPECT_FALSE(update::parse_version(bad).ok()) << bad;
}

TEST(UpdateSignature, AcceptsOnlyTheConfiguredKeysSignatureOfTheExactFile) {
  KeyPair key;
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // "\x7fELF" would read the E as part of the number.
  std::string data = "new executable \x7f" "ELF" + std::string(5000, 'z');

  for (std::string algorithm : {"ED", "Ed"}) {
    std::string sig = key.sign(data, algorithm);
    // The key is accepted in three forms (Base64 of the file, the file's text, the bare key line)
    // and the signature in two (text, or Base64 of it).
    EXPECT_TRUE(update::verify_minisign(key.config_text(), sig, data).ok()) << algorithm;
    EXPECT_TRUE(update::verify_minisign(key.config_text(), b64(sig), data).ok()) << algorithm << " in Base64";
    EXPECT_TRUE(update::verify_minisign(key.public_file(), sig, data).ok()) << algorithm << " key as text";
    EXPECT_TRUE(update::verify_minisign(key.key_line(), sig, data).ok()) << algorithm << " bare key line";

    std::string tampered = data;
    // Byte 100 lies in the run of 'z', and flipping its lowest bit gives '{'. The size stays the
    // same, so the signature check itself has to notice.
    tampered[100] ^= 1;
    auto r = update::verify_minisign(key.config_text(), sig, tampered);
    ASSERT_FALSE(r.ok()) << algorithm;
    EXPECT_NE(r.error().find("does not verify"), std::string::npos) << r.error();
    EXPECT_FALSE(update::verify_minisign(key.config_text(), sig, data + "x").ok());
  }

  // Another key: different id is named as such; same id but another secret does not verify.
  KeyPair other;
  // The two ids are random, so they differ. A mismatch gets its own message, which tells a wrong
  // key apart from a damaged file.
  auto wrong_id = update::verify_minisign(key.config_text(), other.sign(data), data);
  ASSERT_FALSE(wrong_id.ok());
  EXPECT_NE(wrong_id.error().find("another key"), std::string::npos) << wrong_id.error();
  // With the ids equal, only the signature mathematics can tell the two keys apart.
  KeyPair impostor(key.id);
  EXPECT_FALSE(update::verify_minisign(key.config_text(), impostor.sign(data), data).ok());

  // The trusted comment is covered by the global signature.
  std::string sig = key.sign(data);
  std::string altered = sig;
  // Both texts are 10 characters long, so the file keeps its shape. The signature over the data is
  // still valid, and only the global signature can fail.
  altered.replace(altered.find("file:norvi"), 10, "file:other");
  auto comment = update::verify_minisign(key.config_text(), altered, data);
  ASSERT_FALSE(comment.ok());
  EXPECT_NE(comment.error().find("trusted comment"), std::string::npos) << comment.error();

  // Garbage in either place is refused, never accepted.
  EXPECT_FALSE(update::verify_minisign(key.config_text(), "not a signature", data).ok());
  EXPECT_FALSE(update::verify_minisign(key.config_text(), "", data).ok());
  EXPECT_FALSE(update::verify_minisign("", sig, data).ok());
  // The layout is right, but four Base64 characters hold just 3 bytes, far short of the 42 in a
  // key line.
  EXPECT_FALSE(update::verify_minisign(b64("untrusted comment: x\nAAAA\n"), sig, data).ok());
}

// An update server on the loopback interface with a manifest and files that tests change.
class UpdateServer {
 public:
  // The handler looks up each requested path at the time of the request, so a test can change a
  // route while the server runs. The lock covers the lookup and the copy of the reply; a path
  // without a route gets a 404.
  UpdateServer()
      : server_([this](const std::string& path) {
          std::lock_guard lock(mutex_);
          auto it = routes_.find(path);
          if (it == routes_.end()) return plugin_test::LoopbackServer::Reply{404, "not found", {}};
          return it->second;
        }) {}
  // Setting a path again replaces its earlier reply, which is how tests publish another version or
  // break one step of a download.
  void route(const std::string& path, plugin_test::LoopbackServer::Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  std::mutex mutex_;
  std::map<std::string, plugin_test::LoopbackServer::Reply> routes_;
  // Declared last because its handler uses the mutex and the routes: members are built in this
  // order and destroyed in reverse, so both exist for as long as the server does.
  plugin_test::LoopbackServer server_;
};

// The aarch64 entry is a decoy with a dead address and a bad signature, so a plugin that picked
// the wrong platform would fail the install.
json manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return {{"version", version},
          {"notes", "Faster **everything**."},
          {"pub_date", "2026-03-01T12:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                         {"linux-aarch64", {{"url", "http://127.0.0.1:9/wrong"}, {"signature", "x"}}}}}};
}

class UpdaterPlugin : public ::testing::Test {
 protected:
  KeyPair key;
  UpdateServer server;
  TempDir dir;
  // This initializer reads `dir`, so `dir` must stay declared above it.
  fs::path executable = dir.path() / "norvi";
  std::string old_binary = "old executable";
  std::string new_binary = std::string(300000, 'n') + "new executable";

  void SetUp() override {
    dir.write("norvi", old_binary);
    fs::permissions(executable, fs::perms(0755));
  }

  // Without endpoints the plugin asks this fixture's server. Version and target are fixed here, so
  // the results do not depend on the machine or the build, and 0.19.4 is the version that every
  // offer is measured against.
  std::unique_ptr<webview::Plugin> plugin(std::vector<std::string> endpoints = {}) {
    if (endpoints.empty()) endpoints = {server.url("/latest.json")};
    webview::plugins::UpdaterSettings s;
    s.endpoints = endpoints;
    s.public_key = key.config_text();
    s.current_version = "0.19.4";
    s.executable = executable;
    s.target = "linux-x86_64";
    return webview::plugins::make_updater_plugin(s);
  }

  // `signature` is the plain signature text; the manifest carries it in Base64. The served file is
  // `new_binary` whatever was signed, so passing a signature of other content yields an update
  // that must be refused.
  void offer(const std::string& version, const std::string& signature) {
    server.route("/latest.json", {200, manifest(version, server.url("/download"), b64(signature)).dump(), {}});
    // Update files are usually served through a redirect.
    server.route("/download", {302, "", {{"Location", server.url("/files/norvi-" + version)}}});
    server.route("/files/norvi-" + version, {200, new_binary, {}});
  }
};

TEST_F(UpdaterPlugin, CheckOffersOnlyANewerVersion) {
  auto updater = plugin();
  offer("0.20.0", key.sign(new_binary));
  auto found = call(*updater, "check", json::object());
  ASSERT_TRUE(found.ok) << found.text;
  // The whole text is compared, which also fixes the field order and the renaming of pub_date to
  // date and notes to body.
  EXPECT_EQ(found.text, R"({"version":"0.20.0","date":"2026-03-01T12:00:00Z","body":"Faster **everything**."})");

  // "v0.19.4" equals the current version once the "v" is dropped, and "0.19.4-rc.1" is lower
  // because a pre-release comes before its release. Both answer null, which is a success and not
  // an error.
  for (std::string same_or_older : {"0.19.4", "0.19.3", "v0.19.4", "0.19.4-rc.1"}) {
    offer(same_or_older, key.sign(new_binary));
    auto none = call(*updater, "check", json::object());
    EXPECT_TRUE(none.ok) << none.text;
    EXPECT_EQ(none.text, "null") << same_or_older;
  }

  // Notes and date are optional.
  server.route("/latest.json", {200, json({{"version", "1.0.0"}, {"url", server.url("/x")}, {"signature", "s"}}).dump(), {}});
  // This manifest has no platforms table: url and signature stand at the top level, and that form
  // is accepted too. The absent notes and date come back as null instead of being left out.
  EXPECT_EQ(call(*updater, "check", json::object()).text, R"({"version":"1.0.0","date":null,"body":null})");

  // Status 204 means that there is no update, so the empty body must not be parsed as a manifest.
  server.route("/latest.json", {204, "", {}});
  EXPECT_EQ(call(*updater, "check", json::object()).text, "null");
}

TEST_F(UpdaterPlugin, CheckFailuresAreReportedAndLaterEndpointsTried) {
  server.route("/broken.json", {500, "oops", {}});
  server.route("/garbage.json", {200, "<html>", {}});
  auto failing = plugin({server.url("/broken.json")});
  auto r = call(*failing, "check", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("HTTP status 500"), std::string::npos) << r.text;

  // The temporary plugin lives until the end of the full expression, and `call` waits for the
  // answer inside it.
  auto garbage = call(*plugin({server.url("/garbage.json")}), "check", json::object());
  EXPECT_FALSE(garbage.ok);
  EXPECT_NE(garbage.text.find("invalid update manifest"), std::string::npos) << garbage.text;

  offer("0.20.0", key.sign(new_binary));
  // Port 9 on loopback: nothing listens, the connection is refused at once.
  auto fallback = plugin({"http://127.0.0.1:9/latest.json", server.url("/broken.json"), server.url("/latest.json")});
  auto ok = call(*fallback, "check", json::object());
  EXPECT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.value()["version"], "0.20.0");
}

TEST_F(UpdaterPlugin, InstallReplacesTheExecutableWithTheVerifiedDownload) {
  auto updater = plugin();
  offer("0.20.0", key.sign(new_binary));
  auto emitter = std::make_shared<plugin_test::RecordingEmitter>();
  ASSERT_TRUE(call(*updater, "check", json::object()).ok);
  auto done = call(*updater, "download_and_install", json::object(), emitter);
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(done.text, "null");
  EXPECT_EQ(dir.read("norvi"), new_binary);
  // The new content must keep the old file's mode, or the program could not be started again.
  EXPECT_EQ(static_cast<unsigned>(fs::status(executable).permissions()) & 0777, 0755u);

  auto events = emitter->events();
  ASSERT_FALSE(events.empty());
  // Progress may repeat a value but must not go backwards, and each event names the full size as
  // its total.
  uint64_t previous = 0;
  for (auto& e : events) {
    EXPECT_EQ(e.window, "main");
    EXPECT_EQ(e.name, "updater://progress");
    EXPECT_EQ(e.payload["total"], new_binary.size());
    EXPECT_GE(e.payload["downloaded"].get<uint64_t>(), previous);
    previous = e.payload["downloaded"];
  }
  // The last event has to reach the full size, or a progress bar would stop short of its end.
  EXPECT_EQ(events.back().payload["downloaded"], new_binary.size());
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"norvi"}) << "no temporary file is left behind";
}

TEST_F(UpdaterPlugin, AnUpdateThatDoesNotVerifyIsNeverInstalled) {
  struct Case {
    const char* what;
    std::string signature;
    const char* error;
  };
  KeyPair other;
  // A different key under the configured id gets past the id comparison and has to fail at the
  // signature itself.
  KeyPair same_id(key.id);
  std::string tampered_binary = new_binary;
  // Here the signature covers the altered copy while the server sends the unaltered one. To the
  // verifier that is the same as a file changed after signing.
  tampered_binary[10] = 'X';
  std::vector<Case> cases = {
      {"tampered file", key.sign(tampered_binary), "does not verify"},
      {"another key", other.sign(new_binary), "another key"},
      {"same key id, wrong key", same_id.sign(new_binary), "does not verify"},
      {"garbage", "definitely not minisign", "invalid update signature"},
  };
  for (auto& c : cases) {
    // A new plugin for each case keeps anything remembered from an earlier offer out of the next
    // one.
    auto updater = plugin();
    offer("0.20.0", c.signature);
    // No check first: the install checks by itself.
    auto r = call(*updater, "download_and_install", json::object());
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.text.find(c.error), std::string::npos) << c.what << ": " << r.text;
    // The old bytes must still be in place, so verification has to finish before the executable is
    // touched.
    EXPECT_EQ(dir.read("norvi"), old_binary) << c.what;
  }

  // A download that breaks off early is refused as such, before any signature check.
  {
    auto updater = plugin();
    offer("0.20.0", key.sign(new_binary));
    // The last field announces the full length while the body holds 1000 bytes. It comes after
    // offer(), which sets the same route to the complete file.
    server.route("/files/norvi-0.20.0", {200, new_binary.substr(0, 1000), {}, static_cast<long long>(new_binary.size())});
    auto r = call(*updater, "download_and_install", json::object());
    EXPECT_FALSE(r.ok);
    // The message names the address from the manifest, not the one it redirects to, and gives both
    // sizes: 1000 of 300014 bytes, the total being 300000 plus the 14 letters and space of "new
    // executable".
    EXPECT_EQ(r.text, "could not download the update: " + server.url("/download") +
                          ": the download ended early (1000 of " + std::to_string(new_binary.size()) + " bytes arrived)");
    EXPECT_EQ(dir.read("norvi"), old_binary);
  }

  // Nothing newer: nothing to install.
  offer("0.19.4", key.sign(new_binary));
  // The same situation makes check answer null, but an install that has nothing to do is rejected.
  auto none = call(*plugin(), "download_and_install", json::object());
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, "no update is available");
  EXPECT_EQ(dir.read("norvi"), old_binary);
}

}  // namespace
