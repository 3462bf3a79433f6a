// The order of git_log against the library's own time-sorted walk: seeded random histories
// with equal times, parents newer than their children, octopus merges, commits stored loose and
// in packs, with and without a commit-graph (one file or a chain, with commits newer than it),
// and shallow clones checked against the git program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <sys/stat.h>

#include "gitcmd/history.h"
#include "gitcmd/log.h"
#include "gitcmd/repo.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;

namespace {

struct Commit {
  int64_t time;
  std::vector<int> parents;
};

// A random history of `count` commits: each has up to four earlier parents (none for a few
// roots), times from a narrow range so that many are equal and parents are often newer.
std::vector<Commit> random_history(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::vector<Commit> out;
  for (int i = 0; i < count; ++i) {
    Commit c;
    c.time = 1700000000 + static_cast<int64_t>(rng() % 25);
    if (i == count - 1) {
      c.parents = {i - 1, i - 2};
    } else if (i > 0 && rng() % 40 != 0) {
      int parents = rng() % 6 == 0 ? 2 + static_cast<int>(rng() % 3) : 1;
      for (int k = 0; k < parents; ++k) {
        // Mostly a recent commit, sometimes any earlier one.
        int p = rng() % 4 == 0 ? static_cast<int>(rng() % i) : std::max(0, i - 1 - static_cast<int>(rng() % 3));
        if (std::find(c.parents.begin(), c.parents.end(), p) == c.parents.end()) c.parents.push_back(p);
      }
    }
    out.push_back(c);
  }
  return out;
}

// A longer random history whose times follow its parents: commit i at `per_second` commits a
// second (so many share one), plus, for every commit up to `skew` seconds either way (so some
// parents are newer than their children, as clocks drift). Every commit is reachable from the
// last; merges and octopus merges join recent commits.
std::vector<Commit> dated_history(unsigned seed, int count, int per_second, int skew) {
  std::mt19937 rng(seed);
  std::vector<Commit> out;
  for (int i = 0; i < count; ++i) {
    Commit c;
    c.time = 1700000000 + i / per_second + (skew ? static_cast<int64_t>(rng() % (2 * skew + 1)) - skew : 0);
    if (i > 0) {
      int parents = rng() % 8 == 0 ? 2 + static_cast<int>(rng() % 3) : 1;
      for (int k = 0; k < parents; ++k) {
        int p = k == 0 ? i - 1 : std::max(0, i - 2 - static_cast<int>(rng() % 40));
        if (std::find(c.parents.begin(), c.parents.end(), p) == c.parents.end()) c.parents.push_back(p);
      }
    }
    out.push_back(c);
  }
  return out;
}

// A fast-import stream of `history`, commit i with the message "c{i}"; commits not in `keep`
// (when given) are left out and those in `roots` are written without parents. `main` ends at
// the last commit.
std::string import_stream(const std::vector<Commit>& history, const std::set<int>* keep = nullptr,
                          const std::set<int>& roots = {}) {
  std::string s;
  int last = -1;
  for (int i = 0; i < static_cast<int>(history.size()); ++i) {
    if (keep && !keep->count(i)) continue;
    const Commit& c = history[i];
    bool root = c.parents.empty() || roots.count(i);
    if (root) s += "reset refs/heads/work\n";
    s += "commit refs/heads/work\nmark :" + std::to_string(i + 1) + "\n";
    s += "committer T <t@e> " + std::to_string(c.time) + " +0000\n";
    std::string msg = "c" + std::to_string(i) + "\n";
    s += "data " + std::to_string(msg.size()) + "\n" + msg;
    if (!root)
      for (size_t k = 0; k < c.parents.size(); ++k)
        s += (k == 0 ? "from :" : "merge :") + std::to_string(c.parents[k] + 1) + "\n";
    std::string content = std::to_string(i) + "\n";
    s += "M 100644 inline f" + std::to_string(i % 7) + ".txt\ndata " + std::to_string(content.size()) + "\n" +
         content + "\n";
    last = i;
  }
  s += "reset refs/heads/main\nfrom :" + std::to_string(last + 1) + "\n\n";
  return s;
}

void import(const GitRepo& g, const std::string& stream) {
  auto r = testing_support::run_process({"git", "fast-import", "--quiet", "--force"}, g.root(), g.env(), stream);
  ASSERT_EQ(r.status, 0) << r.err;
  g.git({"reset", "-q", "--hard", "main"});
}

RepoPtr open(const std::string& root) {
  git_repository* raw = nullptr;
  EXPECT_EQ(git_repository_open(&raw, root.c_str()), 0);
  return RepoPtr(raw);
}

git_oid head_of(git_repository* repo) {
  git_oid id{};
  EXPECT_EQ(git_reference_name_to_id(&id, repo, "HEAD"), 0);
  return id;
}

// The library's own walk: HEAD, time order alone.
std::vector<std::string> library_order(const std::string& root) {
  RepoPtr repo = open(root);
  git_revwalk* raw = nullptr;
  EXPECT_EQ(git_revwalk_new(&raw, repo.get()), 0);
  RevwalkPtr walk(raw);
  EXPECT_EQ(git_revwalk_push_head(walk.get()), 0);
  git_revwalk_sorting(walk.get(), GIT_SORT_TIME);
  std::vector<std::string> out;
  git_oid id;
  int rc;
  while ((rc = git_revwalk_next(&id, walk.get())) == 0) out.push_back(oid_text(id));
  EXPECT_EQ(rc, GIT_ITEROVER);
  return out;
}

std::vector<std::string> fast_order(const std::string& root, const HistoryOptions& options) {
  RepoPtr repo = open(root);
  auto order = history_order(repo.get(), head_of(repo.get()), options);
  std::vector<std::string> out;
  for (uint64_t k = 0;; ++k) {
    auto id = order->at(k);
    if (!id) break;
    out.push_back(oid_text(*id));
  }
  return out;
}

// Every way of reading the history: the commit-graph or not, the pack files read whole (on one
// thread or several) or commit by commit through the library.
std::vector<HistoryOptions> all_options() {
  std::vector<HistoryOptions> out;
  for (bool graph : {true, false})
    for (int scan : {0, 1, 2}) {
      HistoryOptions o;
      o.use_commit_graph = graph;
      o.use_cache = false;
      o.use_pack_scan = scan != 0;
      o.scan_after = 0;
      o.threads = scan == 2 ? 4 : 1;
      out.push_back(o);
    }
  return out;
}

void expect_library_order(const GitRepo& g, const std::string& what) {
  std::vector<std::string> expected = library_order(g.root());
  ASSERT_FALSE(expected.empty());
  for (const HistoryOptions& o : all_options())
    EXPECT_EQ(fast_order(g.root(), o), expected)
        << what << " graph " << o.use_commit_graph << " scan " << o.use_pack_scan << " threads " << o.threads;
}

// Ids in the order of `root`'s walk, as commit messages.
std::vector<std::string> messages(const std::string& root, const std::vector<std::string>& ids) {
  RepoPtr repo = open(root);
  std::vector<std::string> out;
  for (const auto& text : ids) {
    git_oid id;
    git_oid_fromstr(&id, text.c_str());
    ::git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo.get(), &id) < 0) {
      out.push_back("?");
      continue;
    }
    out.push_back(git_commit_summary(c));
    git_commit_free(c);
  }
  return out;
}

}  // namespace

TEST(HistoryOrder, RandomHistoriesMatchTheLibraryWalk) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    GitRepo g;
    auto history = random_history(seed, 120 + 40 * static_cast<int>(seed));
    import(g, import_stream(history));
    expect_library_order(g, "packed, seed " + std::to_string(seed));

    // Loose commits on top, one of them older than everything before it.
    g.write("loose.txt", "1\n");
    g.commit_all("loose one", 1700000030);
    g.write("loose.txt", "2\n");
    g.commit_all("loose two", 1600000000);
    expect_library_order(g, "loose on top, seed " + std::to_string(seed));

    // One pack written by the git program, commits stored as deltas where that is smaller.
    g.git({"repack", "-a", "-d", "-f", "-q", "--window=250", "--depth=50"});
    expect_library_order(g, "repacked, seed " + std::to_string(seed));
  }
}

TEST(HistoryOrder, CommitGraphWithNewerCommitsMatchesTheLibraryWalk) {
  for (unsigned seed = 11; seed <= 13; ++seed) {
    GitRepo g;
    auto history = random_history(seed, 200);
    import(g, import_stream(history));
    g.git({"commit-graph", "write", "--reachable"});
    ASSERT_TRUE(g.exists(".git/objects/info/commit-graph"));
    expect_library_order(g, "graph, seed " + std::to_string(seed));
    // Commits newer than the graph, then a second layer of a split graph.
    for (int i = 0; i < 5; ++i) {
      g.write("after.txt", std::to_string(i) + "\n");
      g.commit_all("after " + std::to_string(i), 1700000010 + i % 2);
    }
    expect_library_order(g, "newer than the graph, seed " + std::to_string(seed));
    g.git({"commit-graph", "write", "--reachable", "--split"});
    g.write("after.txt", "split\n");
    g.commit_all("after split", 1700000012);
    g.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
    g.sh("rm -f .git/objects/info/commit-graph");
    ASSERT_TRUE(g.exists(".git/objects/info/commit-graphs/commit-graph-chain"));
    expect_library_order(g, "graph chain, seed " + std::to_string(seed));
  }
}

// Pages asked of a fresh order at any offset, the first page first or a later one first, on
// histories the commit-graph covers: the order is found only as far as the page needs, and must
// still be the library's whole walk.
TEST(HistoryOrder, PagesOfACommitGraphHistoryMatchTheLibraryWalk) {
  struct Case {
    const char* what;
    int count, per_second, skew;
  };
  const Case cases[] = {
      {"three commits a second", 1500, 3, 0},
      {"one a second", 900, 1, 0},
      {"minutes apart, clocks drifting", 1200, 1, 0},
      {"seconds apart, clocks drifting", 1000, 1, 3},
      {"three a second, an old commit dated ahead of all", 1500, 3, 0},
  };
  unsigned seed = 50;
  for (const Case& c : cases) {
    ++seed;
    GitRepo g;
    auto history = dated_history(seed, c.count, c.per_second, c.skew);
    if (std::string(c.what).find("minutes") != std::string::npos)
      for (size_t i = 0; i < history.size(); ++i)
        history[i].time = 1700000000 + 60 * static_cast<int64_t>(i) + static_cast<int64_t>((i * 7919) % 300) - 150;
    // Far below the first pages, one commit newer than every other: it comes first.
    if (std::string(c.what).find("ahead") != std::string::npos) history[400].time = history.back().time + 1000;
    import(g, import_stream(history));
    g.git({"commit-graph", "write", "--reachable"});
    // The graph alone, then commits newer than it, then those in a second layer of a chain.
    for (int step : {0, 1, 2}) {
      const bool newer = step > 0;
      if (step == 1)
        for (int i = 0; i < 3; ++i) {
          g.write("after.txt", std::to_string(i) + "\n");
          g.commit_all("after " + std::to_string(i), history.back().time - 1 + i);
        }
      if (step == 2) {
        g.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
        g.sh("rm -f .git/objects/info/commit-graph");
        ASSERT_TRUE(g.exists(".git/objects/info/commit-graphs/commit-graph-chain"));
      }
      const std::vector<std::string> expected = library_order(g.root());
      ASSERT_EQ(expected.size(), history.size() + (newer ? 3 : 0));
      for (uint64_t first : {uint64_t(0), uint64_t(1), uint64_t(50), uint64_t(255), uint64_t(700),
                             uint64_t(expected.size() - 60)})
        // The graph's newest commits read to bound the ones not met, or (none kept) not.
        for (uint32_t newest_most : {65536u, 0u}) {
          RepoPtr repo = open(g.root());
          HistoryOptions o;
          o.use_cache = false;
          o.newest_most = newest_most;
          auto order = history_order(repo.get(), head_of(repo.get()), o);
          // The page asked first, then the first page, then the rest in turn.
          std::vector<uint64_t> asked;
          for (uint64_t k = first; k < first + 50; ++k) asked.push_back(k);
          for (uint64_t k = 0; k < expected.size() + 1; ++k) asked.push_back(k);
          for (uint64_t k : asked) {
            auto id = order->at(k);
            if (k >= expected.size()) {
              EXPECT_FALSE(id) << c.what << " position " << k;
              continue;
            }
            ASSERT_TRUE(id) << c.what << " position " << k;
            ASSERT_EQ(oid_text(*id), expected[k]) << c.what << ", step " << step << ", first asked "
                                                  << first << ", newest kept " << newest_most << ", position " << k;
          }
        }
    }
  }
}

// A shallow clone: the library's walk fails at the missing parents, so the reference is the
// library's walk of the same history written with its boundary commits as roots.
TEST(HistoryOrder, ShallowCloneMatchesTheSameHistoryCutAtItsBoundary) {
  for (unsigned seed = 21; seed <= 24; ++seed) {
    GitRepo source;
    auto history = random_history(seed, 160);
    import(source, import_stream(history));
    GitRepo shallow(false);
    std::string clone = (shallow.temp().path() / "clone").string();
    auto r = testing_support::run_process(
        {"git", "clone", "-q", "--depth", std::to_string(3 + seed % 4), "file://" + source.root(), clone},
        shallow.temp().path().string(), shallow.env());
    ASSERT_EQ(r.status, 0) << r.err;
    HistoryOptions o;
    o.use_cache = false;
    std::vector<std::string> ids = fast_order(clone, o);
    std::vector<std::string> got = messages(clone, ids);
    ASSERT_EQ(std::count(got.begin(), got.end(), "?"), 0);

    // The same history cut where the clone's "shallow" file says.
    std::set<int> keep, roots;
    for (const auto& m : got) keep.insert(std::stoi(m.substr(1)));
    std::ifstream file(clone + "/.git/shallow");
    std::string boundary((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const auto& m : messages(clone, [&] {
           std::vector<std::string> v;
           for (size_t at = 0; at + 40 <= boundary.size(); at += 41) v.push_back(boundary.substr(at, 40));
           return v;
         }()))
      roots.insert(std::stoi(m.substr(1)));
    ASSERT_FALSE(roots.empty()) << "seed " << seed << " boundary " << boundary << " listed " << got.size();
    GitRepo cut;
    import(cut, import_stream(history, &keep, roots));
    EXPECT_EQ(got, messages(cut.root(), library_order(cut.root()))) << "seed " << seed;

    // And git_log lists what the git program lists (the times of this history are not
    // monotonic, so the sets are compared; the order is the library's, checked above).
    std::vector<std::string> listed;
    for (uint64_t offset = 0;; offset += 200) {
      auto page = git_log(clone, offset, 200);
      ASSERT_TRUE(page.ok()) << page.error();
      if (page->empty()) break;
      for (const auto& e : *page) listed.push_back(e.sha);
    }
    std::string program = testing_support::run_process({"git", "rev-list", "HEAD"}, clone, shallow.env()).out;
    std::vector<std::string> expected;
    for (size_t at = 0; at + 40 <= program.size(); at += 41) expected.push_back(program.substr(at, 40));
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << "seed " << seed;
  }
}

// The boundary commit of a shallow clone counts its whole tree as added, as `git log --numstat`
// shows it, even when its parent's objects are present.
TEST(HistoryOrder, ShallowBoundaryCountsAgainstTheEmptyTree) {
  GitRepo source;
  source.write("a.txt", "1\n2\n3\n");
  source.write("b.txt", "x\n");
  source.commit_all("one", 1700000000);
  source.write("a.txt", "1\n2\n3\n4\n");
  source.commit_all("two", 1700000100);
  source.write("b.txt", "y\n");
  source.commit_all("three", 1700000200);
  GitRepo shallow(false);
  std::string clone = (shallow.temp().path() / "clone").string();
  auto r = testing_support::run_process({"git", "clone", "-q", "--depth", "2", "file://" + source.root(), clone},
                                        shallow.temp().path().string(), shallow.env());
  ASSERT_EQ(r.status, 0) << r.err;
  auto log = git_log(clone, 0, 0);
  ASSERT_TRUE(log.ok()) << log.error();
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].summary, "three");
  EXPECT_EQ((*log)[1].summary, "two");
  std::string numstat =
      testing_support::run_process({"git", "log", "--format=", "--numstat", "-n", "1", "--skip=1"}, clone,
                                   shallow.env())
          .out;
  EXPECT_EQ(numstat, "4\t0\ta.txt\n1\t0\tb.txt\n");
  EXPECT_EQ((*log)[1].files_changed, 2u);
  EXPECT_EQ((*log)[1].additions, 5u);
  EXPECT_EQ((*log)[1].deletions, 0u);

  // The parent's objects arriving (fetched for another branch, say) change nothing while the
  // boundary stays.
  source.git({"branch", "one", "HEAD~2"});
  auto fetched = testing_support::run_process(
      {"git", "fetch", "-q", "file://" + source.root(), "+refs/heads/one:refs/remotes/extra/one"}, clone,
      shallow.env());
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  auto again = git_log(clone, 0, 0);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[1].additions, 5u);
}

// A damaged commit-graph file (cut short, a wrong count, parents out of range or pointing back
// at a child) never stops the history: the damaged parts are read from the objects instead,
// and a walk through a loop ends.
TEST(HistoryOrder, DamagedCommitGraphFallsBackToTheObjects) {
  GitRepo g;
  import(g, import_stream(random_history(31, 150)));
  g.git({"commit-graph", "write", "--reachable"});
  const std::string path = g.root() + "/.git/objects/info/commit-graph";
  std::string original;
  {
    std::ifstream in(path, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(original.size(), 200u);
  auto be32 = [](const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
  };
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (24 - 8 * k));
  };
  // Offsets of the fan-out and commit-data chunks from the chunk table.
  size_t fanout = 0, data = 0;
  for (size_t c = 0; c < static_cast<uint8_t>(original[6]); ++c) {
    size_t entry = 8 + 12 * c;
    uint32_t id = be32(original, entry);
    size_t offset = (size_t(be32(original, entry + 4)) << 32) | be32(original, entry + 8);
    if (id == 0x4f494446) fanout = offset;
    if (id == 0x43444154) data = offset;
  }
  ASSERT_NE(fanout, 0u);
  ASSERT_NE(data, 0u);
  const uint32_t count = be32(original, fanout + 1020);

  std::vector<std::string> expected = library_order(g.root());
  std::vector<std::pair<std::string, std::string>> damaged;
  damaged.emplace_back("cut short", original.substr(0, original.size() / 2));
  std::string wrong_count = original;
  put32(wrong_count, fanout + 1020, count + 1000);
  damaged.emplace_back("wrong count", wrong_count);
  std::string out_of_range = original;
  for (uint32_t i = 0; i < count; ++i) put32(out_of_range, data + 36 * i + 20, count + 5);
  damaged.emplace_back("parents out of range", out_of_range);
  std::string loop = original;
  for (uint32_t i = 0; i < count; ++i) put32(loop, data + 36 * i + 20, (i + 1) % count);
  damaged.emplace_back("parents in a loop", loop);

  for (const auto& [what, bytes] : damaged) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    HistoryOptions o;
    o.use_cache = false;
    std::vector<std::string> got = fast_order(g.root(), o);
    if (what == "parents in a loop") {
      // The graph is believed, as the git program believes it; the walk still ends, once per commit.
      std::set<std::string> unique(got.begin(), got.end());
      EXPECT_EQ(unique.size(), got.size()) << what;
    } else {
      EXPECT_EQ(got, expected) << what;
    }
  }
}

// The pack files read once serve the next HEAD of the same repository (its new commits are read
// one by one), and are read again once a repack changes them.
TEST(HistoryOrder, KeptPackReadingServesTheNextHead) {
  forget_history_orders();
  GitRepo g;
  import(g, import_stream(random_history(41, 200)));
  HistoryOptions o;
  o.scan_after = 0;
  EXPECT_EQ(fast_order(g.root(), o), library_order(g.root()));
  for (int i = 0; i < 3; ++i) {
    g.write("next.txt", std::to_string(i) + "\n");
    g.commit_all("next " + std::to_string(i), 1700000005 + i);
    EXPECT_EQ(fast_order(g.root(), o), library_order(g.root())) << "commit " << i;
  }
  g.git({"gc", "-q", "--prune=now"});
  g.write("next.txt", "after gc\n");
  g.commit_all("after gc", 1700000001);
  EXPECT_EQ(fast_order(g.root(), o), library_order(g.root())) << "after gc";
  forget_history_orders();
}

// A crafted repository may hold named pipes where the commit-graph and the shallow list belong:
// the walk reads neither (opening one plainly would wait for a writer forever) and still ends.
TEST(HistoryOrder, NamedPipesInTheGitFolderAreNotWaitedOn) {
  GitRepo g;
  import(g, import_stream(random_history(51, 60)));
  g.git({"gc", "-q"});
  std::vector<std::string> expected = library_order(g.root());
  ASSERT_FALSE(expected.empty());
  std::filesystem::create_directories(g.root() + "/.git/objects/info");
  std::filesystem::remove(g.root() + "/.git/objects/info/commit-graph");
  ASSERT_EQ(::mkfifo((g.root() + "/.git/objects/info/commit-graph").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((g.root() + "/.git/shallow").c_str(), 0600), 0);
  for (const HistoryOptions& o : all_options()) EXPECT_EQ(fast_order(g.root(), o), expected);
}
