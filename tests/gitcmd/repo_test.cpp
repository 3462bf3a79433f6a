// The shared repository layer: opening, path checks, error texts, readers and the confined
// work-file helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "gitcmd/repo.h"
#include "support/git_fixture.h"

using namespace gitcmd;
using testing_support::GitRepo;
namespace fs = std::filesystem;

namespace {

// Moves the handle out of the local result, so the returned RepoPtr owns the open repository for
// the rest of the test while the readers and helpers borrow it through get().
RepoPtr open(const GitRepo& g) {
  auto r = open_repo_required(g.root());
  EXPECT_TRUE(r.ok()) << r.error();
  return std::move(*r);
}

}  // namespace

// Two kinds of "no repository" are told apart: a path that does not exist is an error, while an
// existing folder that is not the top of a repository is a success without a value.
TEST(OpenRepo, AnswersForMissingSubfolderAndNul) {
  GitRepo g;
  g.write("sub/x.txt", "x");
  EXPECT_EQ(open_repo(g.root() + "/nope").error(), "workspace path does not exist");
  // The explicit length 3 keeps the NUL in the string. Cut off at that NUL, the path would be the
  // existing root and would open, so the whole string has to be checked.
  EXPECT_EQ(open_repo(g.root() + std::string("\0/x", 3)).error(), "workspace path does not exist");
  // The folder lies inside a work tree, yet open_repo does not search upwards for it. Only
  // open_repo_required turns the empty answer into an error.
  auto sub = open_repo(g.root() + "/sub");
  ASSERT_TRUE(sub.ok());
  EXPECT_FALSE(sub->has_value());
  EXPECT_EQ(open_repo_required(g.root() + "/sub").error(), "not a git repository");
  auto top = open_repo(g.root());
  ASSERT_TRUE(top.ok());
  EXPECT_TRUE(top->has_value());
}

// Paths are judged by whole components between "/" characters. "a/../../b" goes down one level,
// back to the root, then one above it, and is refused; "a\..\b" is a single name and "..b" merely
// contains dots, so both pass.
TEST(ValidateRepoPath, Table) {
  struct Case {
    // A std::string, not a C string, so that the row with a NUL keeps all 10 bytes: "a.txt" (5),
    // the NUL (1) and "../x" (4).
    std::string path;
    std::string error;  // "" when accepted
  } cases[] = {
      {"", "path cannot be empty"},
      {"/etc/passwd", "path must be relative: /etc/passwd"},
      {"\\etc", ""},  // "\" is an ordinary name character
      {"a/../../b", "path escapes repository: a/../../b"},
      {"a\\..\\b", ""},
      {"..", "path escapes repository: .."},
      {std::string("a.txt\0../x", 10), "path contains a NUL byte"},
      {"./a//b/", ""},
      {"a/..b/c..", ""},
  };
  for (const auto& c : cases) {
    auto s = validate_repo_path(c.path);
    if (c.error.empty())
      EXPECT_TRUE(s.ok()) << c.path << ": " << s.error();
    else
      EXPECT_EQ(s.error(), c.error) << c.path;
  }
}

TEST(GitErrorText, NamesClassAndCode) {
  GitRepo g;
  auto repo = open(g);
  git_reference* ref = nullptr;
  // Fails on purpose: libgit2 leaves the message and class in its error record, and git_error_text
  // joins them with the return code passed in. The record has to be read before another failing
  // call replaces it.
  int rc = git_reference_lookup(&ref, repo.get(), "refs/heads/nope");
  ASSERT_EQ(rc, GIT_ENOTFOUND);
  EXPECT_EQ(git_error_text(rc), "reference 'refs/heads/nope' not found; class=Reference (4); code=NotFound (-3)");
  // The record is cleared; a generic code writes no code piece.
  EXPECT_EQ(git_error_text(-1), "no error");
  // Filling the record by hand tests the class piece alone, without a code piece after it.
  git_error_set_str(GIT_ERROR_OS, "boom");
  EXPECT_EQ(git_error_text(-1), "boom; class=Os (2)");
  git_error_set_str(GIT_ERROR_INDEX, "x");
  // Leaving out the code piece is not special to -1: with -30 the text also ends after the class.
  EXPECT_EQ(git_error_text(-30), "x; class=Index (10)");
}

TEST(ParseCommitSha, Texts) {
  EXPECT_EQ(parse_commit_sha("").error(), "invalid commit sha");
  // One digit more than the 40 of a full id, so the length alone refuses it.
  EXPECT_EQ(parse_commit_sha(std::string(41, 'a')).error(), "invalid commit sha");
  EXPECT_EQ(parse_commit_sha("abcg").error(), "invalid commit sha");
  EXPECT_EQ(parse_commit_sha(" abc").error(), "invalid commit sha");
  // A short id is accepted and padded with zeros, not looked up in a repository: 3 digits plus 37
  // zeros make 40. The result therefore need not name an existing commit.
  auto id = parse_commit_sha("abc");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(oid_text(*id), "abc" + std::string(37, '0'));
  EXPECT_EQ(short_sha_of(oid_text(*id)), "abc0000");
  // Text shorter than the seven-character short form comes back unchanged.
  EXPECT_EQ(short_sha_of("abc"), "abc");
}

TEST(Readers, EmptyRepoAndBinaryBlobs) {
  GitRepo g;
  g.write("bin.dat", std::string("a\0b", 3));
  g.write("t.txt", "text\n");
  g.git({"add", "bin.dat", "t.txt"});
  auto repo = open(g);
  EXPECT_FALSE(has_head(repo.get()));
  // Without a commit there is no HEAD version to read, and the answer is empty text, not an error.
  EXPECT_EQ(*read_head_blob(repo.get(), "t.txt"), "");
  EXPECT_EQ(*read_index_blob(repo.get(), "t.txt"), "text\n");
  // A binary blob and an absent path both read as empty text, so a caller that must tell them
  // apart has to ask is_index_blob_binary as well.
  EXPECT_EQ(*read_index_blob(repo.get(), "bin.dat"), "");
  EXPECT_EQ(*read_index_blob(repo.get(), "absent"), "");
  EXPECT_TRUE(is_index_blob_binary(repo.get(), "bin.dat"));
  EXPECT_FALSE(is_index_blob_binary(repo.get(), "t.txt"));
  // False although the same file is binary in the index: HEAD has no version of it yet. After the
  // commit below, the answer becomes true.
  EXPECT_FALSE(is_head_blob_binary(repo.get(), "bin.dat"));
  git_oid id;
  // rev-parse ends its output with a newline, so only the 40 id digits are passed on.
  ASSERT_EQ(git_oid_fromstr(&id, g.git({"rev-parse", ":bin.dat"}).substr(0, 40).c_str()), 0);
  // Unlike the path readers above, read_blob_text refuses binary content with an error, and puts
  // the given label into the message unchanged.
  EXPECT_EQ(read_blob_text(repo.get(), id, "\"ours\" version").error(),
            "the \"ours\" version of this file is a binary blob \xE2\x80\x94 it can't be edited as text");
  // The commit is made by the git program while the handle stays open, so the checks that follow
  // also show that the handle sees the new HEAD.
  g.commit_all("one");
  EXPECT_TRUE(has_head(repo.get()));
  EXPECT_EQ(*read_head_blob(repo.get(), "t.txt"), "text\n");
  EXPECT_TRUE(is_head_blob_binary(repo.get(), "bin.dat"));
}

TEST(ConfinedWorkFiles, LinksNeverLeadOutside) {
  GitRepo g;
  // The target lies outside g.root() and must keep its content through every call below.
  g.temp().write("outside/secret.txt", "secret");
  const std::string outside = g.temp().str() + "/outside";
  fs::create_symlink(outside + "/secret.txt", g.root() + "/file-link");
  fs::create_symlink(outside, g.root() + "/dir-link");
  // The target does not exist yet. A write that followed this link would create it outside the
  // repository, which the fs::exists check further down would show.
  fs::create_symlink(outside + "/new.txt", g.root() + "/dangling");
  g.write("in.txt", "inside");
  auto repo = open(g);

  EXPECT_EQ(read_work_file(repo.get(), "file-link").error(), "path escapes repository: file-link");
  EXPECT_EQ(read_work_file(repo.get(), "dir-link/secret.txt").error(), "path escapes repository: dir-link/secret.txt");
  EXPECT_FALSE(write_work_file(repo.get(), "dir-link/secret.txt", "x").ok());
  EXPECT_FALSE(write_work_file(repo.get(), "file-link", "x").ok());
  EXPECT_FALSE(write_work_file(repo.get(), "dangling", "x").ok());
  EXPECT_FALSE(fs::exists(outside + "/new.txt"));
  // Here the link is a parent folder, so deleting would remove a file outside. A link that is
  // itself the last component may be deleted, as shown next.
  EXPECT_FALSE(delete_work_file(repo.get(), "dir-link/secret.txt").ok());
  EXPECT_EQ(g.temp().read("outside/secret.txt"), "secret");

  // Deleting a link removes the link, never what it points to.
  ASSERT_TRUE(delete_work_file(repo.get(), "file-link").ok());
  EXPECT_FALSE(fs::is_symlink(g.root() + "/file-link"));
  EXPECT_EQ(g.temp().read("outside/secret.txt"), "secret");

  // The outer dereference opens the result, the inner one the optional content. A missing file is
  // a success with an empty optional, not an error.
  EXPECT_EQ(**read_work_file(repo.get(), "./in.txt"), "inside");
  EXPECT_FALSE(read_work_file(repo.get(), "missing.txt")->has_value());
  ASSERT_TRUE(write_work_file(repo.get(), "in.txt", "changed").ok());
  EXPECT_EQ(g.read("in.txt"), "changed");
  ASSERT_TRUE(delete_work_file(repo.get(), "in.txt").ok());
  EXPECT_FALSE(g.exists("in.txt"));
  // Deleting a file that is already gone counts as success, so the call can be repeated.
  EXPECT_TRUE(delete_work_file(repo.get(), "in.txt").ok());
}

// Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
// regression would show up as a test that hangs, not as a failed comparison.
TEST(ConfinedWorkFiles, NamedPipeNeverStalls) {
  GitRepo g;
  ASSERT_EQ(::mkfifo((g.root() + "/pipe").c_str(), 0644), 0);
  auto repo = open(g);
  auto read = read_work_file(repo.get(), "pipe");
  ASSERT_TRUE(read.ok()) << read.error();
  // The pipe reads as present but empty, unlike a missing file, which has no value.
  EXPECT_EQ(**read, "");
  EXPECT_FALSE(write_work_file(repo.get(), "pipe", "x").ok());
}
