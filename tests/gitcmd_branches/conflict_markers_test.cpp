// Which conflict markers are left in a resolved text, against the versions the conflict started
// from. The cases are shared with the page's own test (conflictText), so the dialog's facts, its
// reply check, Accept and "Stage as resolved" hold one rule.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gitcmd/conflict_markers.h"
#include "gitcmd/repo.h"
#include "support/git_fixture.h"

namespace {

using nlohmann::json;
using testing_support::GitRepo;
using testing_support::invoke;

json shared_cases() {
  std::ifstream in(std::string(NORVI_SOURCE_DIR) + "/tests/gitcmd_branches/conflict_marker_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

git_oid blob(git_repository* repo, const std::string& text) {
  git_oid id;
  EXPECT_EQ(git_blob_create_from_buffer(&id, repo, text.data(), text.size()), 0);
  return id;
}

// `path` in conflict with these versions (two: ours and theirs; three: base, ours and theirs),
// as a merge leaves it in the index.
void put_conflict(git_repository* repo, const std::string& path, const std::vector<git_oid>& versions) {
  git_index* raw = nullptr;
  ASSERT_EQ(git_repository_index(&raw, repo), 0);
  gitcmd::IndexPtr index(raw);
  std::vector<git_index_entry> entries(3);
  for (auto& e : entries) {
    e = {};
    e.mode = GIT_FILEMODE_BLOB;
    e.path = path.c_str();
  }
  size_t first = 3 - versions.size();
  for (size_t i = 0; i < versions.size(); ++i) entries[first + i].id = versions[i];
  ASSERT_EQ(git_index_conflict_add(index.get(), first == 0 ? &entries[0] : nullptr, &entries[1], &entries[2]), 0);
  ASSERT_EQ(git_index_write(index.get()), 0);
}

TEST(ConflictMarkers, SharedCasesHoldForTheRuleAcceptAndStaging) {
  GitRepo repo;
  repo.write("seed.txt", "seed\n");
  repo.commit_all("seed");
  auto opened = gitcmd::open_repo_required(repo.root());
  ASSERT_TRUE(opened);
  git_repository* r = opened->get();
  json cases = shared_cases();
  ASSERT_GE(cases.size(), 20u);
  int n = 0;
  for (const json& c : cases) {
    const std::string name = c["name"];
    const std::string text = c["text"];
    const bool left = c["left"];
    std::vector<git_oid> versions;
    for (const json& v : c["versions"]) versions.push_back(blob(r, v.get<std::string>()));
    // Three versions are base, ours and theirs; fewer are sides only, as the index holds them.
    std::optional<git_oid> base;
    std::vector<git_oid> sides = versions;
    if (versions.size() == 3) {
      base = versions[0];
      sides.erase(sides.begin());
    }
    const size_t size = c.value("markerSize", gitcmd::kDefaultMarkerSize);
    EXPECT_EQ(gitcmd::has_markers_left(r, text, base, sides, size), left) << name;
    if (versions.size() < 2) continue;
    // The paths the user takes: Accept of the dialog, and "Stage as resolved" of the file as saved.
    const std::string path = "case" + std::to_string(n++) + ".txt";
    const std::string refusal = path + " still holds conflict markers (<<<<<<< ======= >>>>>>>) — remove them first";
    if (size != gitcmd::kDefaultMarkerSize)
      repo.write(".gitattributes", path + " conflict-marker-size=" + std::to_string(size) + "\n");
    put_conflict(r, path, versions);
    // The page learns the file's marker length from the conflict list.
    auto listed = invoke("git_conflicts", {{"root", repo.root()}});
    ASSERT_TRUE(listed.ok) << listed.value;
    for (const json& e : listed.value)
      if (e["path"] == path) EXPECT_EQ(e["markerSize"], size) << name;
    repo.write(path, text);
    auto staged = invoke("git_stage", {{"root", repo.root()}, {"path", path}});
    EXPECT_EQ(staged.ok, !left) << name << ": " << staged.value;
    if (left) EXPECT_EQ(staged.value, refusal) << name;
    put_conflict(r, path, versions);
    auto accepted = invoke("git_resolve_file", {{"root", repo.root()}, {"path", path}, {"content", text}});
    EXPECT_EQ(accepted.ok, !left) << name << ": " << accepted.value;
    if (left) {
      EXPECT_EQ(accepted.value, refusal) << name;
      EXPECT_NE(repo.git({"ls-files", "-u", "--", path}), "") << name;
    } else {
      EXPECT_EQ(repo.git({"ls-files", "-u", "--", path}), "") << name;
      EXPECT_EQ(repo.git({"show", ":" + path}), text) << name;
    }
  }
  EXPECT_GE(n, 8);
}

}  // namespace
