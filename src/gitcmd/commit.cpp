/*
 * Records the index as a commit on HEAD and returns the new id. git_commit settles the message
 * first, then picks the index to record, refuses when it brings no change, and only after that
 * writes the tree and the commit. The trimming works on decoded characters from both ends, so a
 * multi-byte space is removed whole.
 */
#include "gitcmd/commit.h"

#include "gitcmd/index_states.h"
#include "gitcmd/repo.h"

namespace gitcmd {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character starting at s[i] (valid UTF-8 assumed; a stray byte counts as itself).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence that would run past the end counts as one byte, so the loop below stays inside s
  // and callers never step beyond it.
  if (i + len > s.size()) {
    len = 1;
    return b;
  }
  // The lead byte gives its low bits and each following byte six more: E2 80 83 starts as 2,
  // becomes 0x80, then 0x2003.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

}  // namespace

std::string trim_unicode_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte. For "a" plus U+3000 (four bytes), start
    // goes from 3 to 1 and end becomes 1.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len;
    char32_t c = decode_at(s, start, len);
    // A character that doesn't stop exactly at end is malformed, so trimming halts there.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

base::Result<std::string> git_commit(const std::string& root, const std::string& message) {
  BASE_TRY(repo, open_repo_required(root));
  // The library stores the message as a C string: a NUL would silently cut it there.
  if (message.find('\0') != std::string::npos) return base::Err("commit message contains a NUL byte");
  std::string text = trim_unicode_white_space(message);
  if (text.empty()) return base::Err("commit message cannot be empty");
  BASE_TRY(index, open_index(repo.get()));
  // Files added with intent to add are not part of the commit, as with the git program.
  if (index_marks(index.get()).intent_to_add) {
    BASE_TRY(copy, index_without_intent_to_add(index.get()));
    index = std::move(copy);
  }

  // Decides both the check for changes and the parent: without a commit there is no tree to
  // compare, so an entry count must do.
  bool head = has_head(repo.get());
  if (!head) {
    if (git_index_entrycount(index.get()) == 0) return base::Err("nothing staged to commit");
  } else {
    BASE_TRY(tree, head_tree(repo.get()));
    git_diff* raw_diff = nullptr;
    if (int rc = git_diff_tree_to_index(&raw_diff, repo.get(), tree.get(), index.get(), nullptr); rc < 0)
      return git_err(rc);
    DiffPtr diff(raw_diff);
    if (git_diff_num_deltas(diff.get()) == 0) return base::Err("nothing staged to commit");
  }

  git_signature* raw_sig = nullptr;
  if (int rc = git_signature_default(&raw_sig, repo.get()); rc < 0) return git_err(rc);
  SignaturePtr sig(raw_sig);

  git_oid tree_id;
  // The repository is named explicitly because the index may be the filtered copy.
  if (int rc = git_index_write_tree_to(&tree_id, index.get(), repo.get()); rc < 0) return git_err(rc);
  git_tree* raw_tree = nullptr;
  if (int rc = git_tree_lookup(&raw_tree, repo.get(), &tree_id); rc < 0) return git_err(rc);
  TreePtr tree(raw_tree);

  CommitPtr parent;
  if (head) {
    BASE_TRY(commit, head_commit(repo.get()));
    parent = std::move(commit);
  }
  // Without a parent this holds one null pointer, which the parent count of 0 below keeps from
  // being used.
  const ::git_commit* parents[] = {parent.get()};
  git_oid id;
  if (int rc = git_commit_create(&id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr, text.c_str(), tree.get(),
                                 parent ? 1 : 0, parents);
      rc < 0)
    return git_err(rc);
  return oid_text(id);
}

}  // namespace gitcmd
