// A commit-graph whose commit times disagree with the commits themselves: git_log orders the
// history as the library's walk does (by the commits' own times), never as the graph says, on
// the first page and on later ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gitcmd/history.h"
#include "gitcmd/log.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;

namespace {

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// Rewrites the commit time the graph file records for `id` (keeping its level bits).
void set_graph_time(const std::string& path, const std::string& id, uint64_t time) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t fanout = 0, oids = 0, data = 0;
  for (size_t c = 0; c < static_cast<uint8_t>(bytes[6]); ++c) {
    const size_t entry = 8 + 12 * c;
    const size_t offset = (size_t(be32(bytes, entry + 4)) << 32) | be32(bytes, entry + 8);
    switch (be32(bytes, entry)) {
      case 0x4f494446: fanout = offset; break;
      case 0x4f49444c: oids = offset; break;
      case 0x43444154: data = offset; break;
    }
  }
  ASSERT_NE(fanout * oids * data, 0u);
  std::string raw;
  for (size_t i = 0; i < id.size(); i += 2) raw += static_cast<char>(std::stoi(id.substr(i, 2), nullptr, 16));
  const uint32_t count = be32(bytes, fanout + 1020);
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes.compare(oids + 20 * i, 20, raw) != 0) continue;
    const size_t at = data + 36 * i + 28;
    uint64_t v = (uint64_t(be32(bytes, at)) << 32) | be32(bytes, at + 4);
    v = (v & ~((uint64_t(1) << 34) - 1)) | time;
    for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<char>(v >> (56 - 8 * k));
    found = true;
  }
  ASSERT_TRUE(found);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> log_ids(const std::string& root, uint64_t offset, uint64_t limit) {
  auto page = git_log(root, offset, limit);
  EXPECT_TRUE(page.ok()) << page.error();
  std::vector<std::string> out;
  if (page.ok())
    for (const auto& e : *page) out.push_back(e.sha);
  return out;
}

}  // namespace

TEST(HistoryGraphTimes, OrderFollowsTheCommitsNotTheGraph) {
  // main: c1..c5, a side branch from c2 with the two newest commits, merged last.
  GitRepo g;
  for (int i = 1; i <= 5; ++i) {
    g.write("main.txt", std::to_string(i) + "\n");
    g.commit_all("c" + std::to_string(i), 1700000000 + 100 * i);
    if (i == 2) g.git({"branch", "side"});
  }
  g.git({"checkout", "-q", "side"});
  for (int i = 6; i <= 7; ++i) {
    g.write("side.txt", std::to_string(i) + "\n");
    g.commit_all("c" + std::to_string(i), 1700000000 + 100 * i);
  }
  const std::string side = g.rev("HEAD");
  g.git({"checkout", "-q", "main"});
  g.sh("GIT_AUTHOR_DATE='1700000900 +0000' GIT_COMMITTER_DATE='1700000900 +0000' git merge -q --no-ff side -m merge");
  // With a graph that dates the side branch's tip (700) before every other commit, and one that
  // dates an old commit (c3, 300) after them all.
  for (const auto& [rev, time] : std::vector<std::pair<std::string, uint64_t>>{{side, 1700000050}, {"HEAD~2", 1700000850}}) {
    SCOPED_TRACE(rev);
    g.git({"commit-graph", "write", "--reachable"});
    const std::string graph = g.root() + "/.git/objects/info/commit-graph";
    set_graph_time(graph, g.rev(rev), time);
    forget_history_orders();
    const std::vector<std::string> expected = lines(g.git({"-c", "core.commitGraph=false", "log", "--format=%H"}));
    ASSERT_EQ(expected.size(), 8u);
    // The git program believes the graph that dates a commit too old, and lists it late.
    if (rev == side) EXPECT_NE(lines(g.git({"log", "--format=%H"})), expected);
    // Every page size, the first page asked first as the history list does.
    for (uint64_t limit : {1, 2, 3, 50}) {
      forget_history_orders();
      std::vector<std::string> got;
      for (uint64_t offset = 0; offset < 10; offset += limit) {
        auto page = log_ids(g.root(), offset, limit);
        got.insert(got.end(), page.begin(), page.end());
      }
      EXPECT_EQ(got, expected) << "pages of " << limit;
    }
  }
}
