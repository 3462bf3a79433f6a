// A page's line counts against `git log --numstat` (no renames, merges against their first
// parent) on generated histories: edits, additions and deletions of text with and without a last
// newline, CRLF, empty files, binaries, renames, mode and type changes, a folder replacing a file,
// submodules, merges and an octopus merge, and attribute files that make a path binary.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "gitcmd/history/line_counts.h"
#include "gitcmd/log.h"
#include "gitcmd/repo.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;

namespace {

struct Counts {
  uint64_t files = 0, additions = 0, deletions = 0;
  bool operator==(const Counts& o) const {
    return files == o.files && additions == o.additions && deletions == o.deletions;
  }
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.files << " files +" << c.additions << " -" << c.deletions;
}

// Every commit's counts as the git program gives them, by id.
std::map<std::string, Counts> git_counts(const GitRepo& g) {
  std::string out = g.git({"log", "--numstat", "--no-renames", "--diff-merges=first-parent", "--format=@%H"});
  std::map<std::string, Counts> counts;
  Counts* current = nullptr;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    if (line.empty()) continue;
    if (line[0] == '@') {
      current = &counts[line.substr(1)];
      continue;
    }
    ++current->files;
    if (line[0] == '-') continue;  // a binary file: "-\t-\tpath"
    size_t tab = line.find('\t');
    current->additions += std::stoull(line.substr(0, tab));
    current->deletions += std::stoull(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  return counts;
}

// Every commit's counts as the page gets them, by id.
std::map<std::string, Counts> page_counts(const std::string& root) {
  std::map<std::string, Counts> counts;
  for (uint64_t offset = 0;; offset += 200) {
    auto page = git_log(root, offset, 200);
    EXPECT_TRUE(page.ok()) << page.error();
    if (!page.ok() || page->empty()) break;
    for (const GitLogEntry& e : *page) counts[e.sha] = {e.files_changed, e.additions, e.deletions};
  }
  return counts;
}

// Every commit counted by this process's own counter on `threads` threads; fails the test for a
// commit it leaves to the library.
std::map<std::string, Counts> own_counts(const std::string& root, const std::map<std::string, Counts>& ids,
                                         unsigned threads) {
  auto repo = open_repo_required(root);
  EXPECT_TRUE(repo.ok());
  std::vector<history::CountRequest> requests;
  for (const auto& [sha, _] : ids) {
    history::CountRequest r;
    git_oid_fromstr(&r.commit, sha.c_str());
    requests.push_back(r);
  }
  auto counted = history::count_commit_lines(repo->get(), requests, threads);
  std::map<std::string, Counts> out;
  size_t i = 0;
  for (const auto& [sha, _] : ids) {
    EXPECT_TRUE(counted[i].has_value()) << sha << " was left to the library";
    if (counted[i]) out[sha] = {counted[i]->files, counted[i]->additions, counted[i]->deletions};
    ++i;
  }
  return out;
}

std::string text_lines(std::mt19937& rng, int count, bool crlf) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "line " + std::to_string(rng() % 40) + (rng() % 7 == 0 ? "" : " of some text");
    out += crlf ? "\r\n" : "\n";
  }
  return out;
}

// An edit of a text: lines replaced, inserted, deleted and moved, sometimes the last newline.
std::string edit(std::mt19937& rng, const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  int edits = 1 + static_cast<int>(rng() % 6);
  for (int k = 0; k < edits; ++k) {
    size_t pos = lines.empty() ? 0 : rng() % (lines.size() + 1);
    switch (rng() % 4) {
      case 0:
        lines.insert(lines.begin() + static_cast<long>(pos), "inserted " + std::to_string(rng() % 9) + "\n");
        break;
      case 1:
        if (pos < lines.size()) lines.erase(lines.begin() + static_cast<long>(pos));
        break;
      case 2:
        if (pos < lines.size()) lines[pos] = "changed " + std::to_string(rng() % 9) + "\n";
        break;
      default:
        if (pos < lines.size() && !lines.empty()) std::swap(lines[pos], lines[rng() % lines.size()]);
    }
  }
  std::string out;
  for (const auto& l : lines) out += l;
  if (!out.empty() && rng() % 5 == 0) out.pop_back();
  return out;
}

// A seeded history of `count` commits with a side branch merged now and then.
void random_history(const GitRepo& g, unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> files;
  auto any_file = [&]() -> std::string { return files.empty() ? "" : files[rng() % files.size()]; };
  auto forget = [&](const std::string& f) { files.erase(std::find(files.begin(), files.end(), f)); };
  long long time = 1700000000;
  for (int c = 0; c < count; ++c) {
    if (c > 0 && c % 9 == 0) {
      // A side branch of two commits, merged back.
      g.git({"checkout", "-q", "-b", "side" + std::to_string(c)});
      g.write("side/s" + std::to_string(c) + ".txt", text_lines(rng, 5, false));
      g.commit_all("side a", ++time);
      g.write("side/s" + std::to_string(c) + ".txt", text_lines(rng, 7, false));
      g.commit_all("side b", ++time);
      g.git({"checkout", "-q", "main"});
      g.write("main" + std::to_string(c) + ".txt", "m\n");
      g.commit_all("main", ++time);
      g.git({"-c", "user.name=T", "-c", "user.email=t@e", "merge", "-q", "--no-ff", "-m", "merge",
             "side" + std::to_string(c)});
      files.push_back("side/s" + std::to_string(c) + ".txt");
      files.push_back("main" + std::to_string(c) + ".txt");
      continue;
    }
    int changes = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < changes; ++k) {
      std::string f = any_file();
      switch (files.empty() ? 0 : rng() % 10) {
        case 0:
        case 1: {  // a new text file, sometimes empty, CRLF or without a last newline
          std::string name = "d" + std::to_string(rng() % 5) + "/e" + std::to_string(rng() % 3) + "/f" +
                             std::to_string(c) + "_" + std::to_string(k) + ".txt";
          std::string body = rng() % 6 == 0 ? "" : text_lines(rng, 1 + static_cast<int>(rng() % 30), rng() % 3 == 0);
          if (!body.empty() && rng() % 4 == 0) body.pop_back();
          if (!g.exists(name)) files.push_back(name);
          g.write(name, body);
          break;
        }
        case 2:
        case 3:
        case 4:
          if (!f.empty() && !std::filesystem::is_symlink(std::filesystem::path(g.root()) / f)) g.write(f, edit(rng, g.read(f)));
          break;
        case 5:
          g.sh("rm -rf '" + f + "'");
          forget(f);
          break;
        case 6: {  // a rename, sometimes with an edit
          std::string to = "moved/" + std::to_string(c) + "_" + std::to_string(k) + ".txt";
          if (std::filesystem::is_symlink(std::filesystem::path(g.root()) / f)) break;
          g.sh("mkdir -p moved && mv '" + f + "' " + to);
          forget(f);
          files.push_back(to);
          if (rng() % 2) g.write(to, edit(rng, g.read(to)));
          break;
        }
        case 7: {  // binary: new, changed, or a text file turned binary
          std::string name = rng() % 2 ? f : "bin/b" + std::to_string(c) + ".dat";
          if (std::filesystem::is_symlink(std::filesystem::path(g.root()) / name)) break;
          std::string body = "PK" + std::string(1, '\0') + text_lines(rng, 3, false);
          if (!g.exists(name)) files.push_back(name);
          g.write(name, body);
          break;
        }
        case 8:
          g.sh("chmod +x '" + f + "' 2>/dev/null || true");
          break;
        default: {  // a link replacing a file, or a new link
          std::string name = rng() % 2 ? f : "links/l" + std::to_string(c);
          g.sh("mkdir -p links && rm -f '" + name + "' && ln -s target" + std::to_string(rng() % 3) + " '" + name + "'");
          if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
        }
      }
    }
    g.commit_all("commit " + std::to_string(c), ++time);
  }
}

}  // namespace

TEST(LogCounts, EqualTheGitProgramOnAGeneratedHistory) {
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    GitRepo g;
    random_history(g, seed, 30);
    auto expected = git_counts(g);
    ASSERT_GT(expected.size(), 30u);
    EXPECT_EQ(page_counts(g.root()), expected);
    // The counter itself answers every commit, on one thread and on several.
    EXPECT_EQ(own_counts(g.root(), expected, 1), expected);
    EXPECT_EQ(own_counts(g.root(), expected, 4), expected);
  }
}

// The cases a random history may miss, each a commit of its own.
TEST(LogCounts, EqualTheGitProgramOnTheEdges) {
  GitRepo g;
  long long t = 1700000000;
  g.write("a.txt", "1\n2\n3\n");
  g.write("empty.txt", "");
  g.write("crlf.txt", "a\r\nb\r\nc\r\n");
  g.write("x", "file that becomes a folder\n");
  g.commit_all("root", ++t);
  g.write("empty.txt", "now\n");  // empty to text
  g.write("crlf.txt", "a\nb\nc\n");  // only the line endings
  g.commit_all("endings", ++t);
  g.sh("rm x && mkdir x && printf 'in\\n' > x/inner.txt");  // a file replaced by a folder
  g.commit_all("folder", ++t);
  g.write("a.txt", "1\n2\n3");  // the last newline dropped
  g.commit_all("newline", ++t);
  g.write("a.txt", "");  // emptied
  g.commit_all("emptied", ++t);
  // A submodule added, moved on, then removed.
  std::string one = g.rev("HEAD"), two = g.rev("HEAD~1");
  g.git({"update-index", "--add", "--cacheinfo", "160000," + one + ",sub"});
  g.git({"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "sub"});
  g.git({"update-index", "--cacheinfo", "160000," + two + ",sub"});
  g.git({"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "sub moved"});
  g.git({"update-index", "--force-remove", "sub"});
  g.git({"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "sub gone"});
  // An octopus merge of three branches.
  for (const char* b : {"o1", "o2", "o3"}) {
    g.git({"checkout", "-q", "-b", b, "HEAD"});
    g.write(std::string(b) + ".txt", std::string(b) + "\n");
    g.commit_all(b, ++t);
    g.git({"checkout", "-q", "-"});
  }
  g.git({"-c", "user.name=T", "-c", "user.email=t@e", "merge", "-q", "-m", "octopus", "o1", "o2", "o3"});
  // A commit with no change at all.
  g.git({"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "nothing"});
  auto expected = git_counts(g);
  EXPECT_EQ(page_counts(g.root()), expected);
  EXPECT_EQ(own_counts(g.root(), expected, 3), expected);
}

// Attribute files of the work tree decide what is binary, at its root or only in a subfolder; one
// only the index holds does not (the git program reads the work tree's); a change to them
// between two pages is seen on the second.
TEST(LogCounts, AttributeFilesMakePathsBinaryAsForTheGitProgram) {
  GitRepo g;
  g.write("a.dat", "text\nlines\n");
  g.write("sub/b.txt", "1\n2\n");
  g.write("c.txt", "x\n");
  g.commit_all("one", 1700000000);
  g.write("a.dat", "text\nmore\nlines\n");
  g.write("sub/b.txt", "1\n2\n3\n");
  g.write("c.txt", "y\n");
  g.commit_all("two", 1700000100);
  EXPECT_EQ(page_counts(g.root()), git_counts(g));

  struct Case {
    const char* name;
    const char* setup;
  } cases[] = {
      {"a work-tree file at the root", "printf '*.dat binary\\n' > .gitattributes"},
      {"an untracked file in a subfolder", "rm -f .gitattributes && printf '*.txt -diff\\n' > sub/.gitattributes"},
      {"a file only the index holds",
       "rm -f sub/.gitattributes && printf 'c.txt binary\\n' > .gitattributes && git add .gitattributes && rm .gitattributes"},
      {"none again", "git rm -q --cached .gitattributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g.sh(c.setup);
    auto expected = git_counts(g);
    EXPECT_EQ(page_counts(g.root()), expected);
  }
}

// A history of one commit counts its whole tree (a shallow clone's boundary is counted so too,
// as the history tests show).
TEST(LogCounts, AHistoryOfOneCommit) {
  GitRepo source;
  source.write("a.txt", "1\n2\n");
  source.write("bin.dat", std::string("\0\1\2", 3));
  source.commit_all("only", 1700000000);
  auto expected = git_counts(source);
  EXPECT_EQ(page_counts(source.root()), expected);
  EXPECT_EQ(expected.begin()->second, (Counts{2, 2, 0}));
}

// Trees nested deeper than the counter goes are counted by the library, still as the git
// program counts them.
TEST(LogCounts, DeeplyNestedTreesAreLeftToTheLibrary) {
  GitRepo g;
  g.write("top.txt", "1\n");
  g.commit_all("one", 1700000000);
  std::string path;
  for (int i = 0; i < 1100; ++i) path += "d/";
  std::string stream = "commit refs/heads/main\ncommitter T <t@e> 1700000100 +0000\ndata 4\ndeep\nfrom refs/heads/main^0\n";
  stream += "M 100644 inline " + path + "f.txt\ndata 4\na\nb\n\n";
  auto r = testing_support::run_process({"git", "fast-import", "--quiet"}, g.root(), g.env(), stream);
  ASSERT_EQ(r.status, 0) << r.err;
  auto expected = git_counts(g);
  EXPECT_EQ(page_counts(g.root()), expected);
  EXPECT_EQ(page_counts(g.root())[g.rev("main")], (Counts{1, 2, 0}));
  auto repo = open_repo_required(g.root());
  ASSERT_TRUE(repo.ok());
  history::CountRequest deep;
  git_oid_fromstr(&deep.commit, g.rev("main").c_str());
  EXPECT_FALSE(history::count_commit_lines(repo->get(), {deep})[0].has_value());
}
