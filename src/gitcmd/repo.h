// Repository access shared by every git command: owning handles, the git error text, opening
// the workspace repository, request-path checks, literal pathspecs, readers of file versions
// and the only way to touch files of the work tree.
//
// Every command opens the repository afresh and drops every handle before it returns; the
// owners below make that automatic.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"
#include "base/result.h"

namespace gitcmd {

// ---------------------------------------------------------------------------------------------
// Owning handles: one unique_ptr per libgit2 type, released with the library's own free.

template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <class T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using RepoPtr = GitPtr<git_repository, git_repository_free>;
using IndexPtr = GitPtr<git_index, git_index_free>;
using ReferencePtr = GitPtr<git_reference, git_reference_free>;
using ObjectPtr = GitPtr<git_object, git_object_free>;
using CommitPtr = GitPtr<::git_commit, git_commit_free>;
using TreePtr = GitPtr<git_tree, git_tree_free>;
using TreeEntryPtr = GitPtr<git_tree_entry, git_tree_entry_free>;
using BlobPtr = GitPtr<git_blob, git_blob_free>;
using DiffPtr = GitPtr<git_diff, git_diff_free>;
using PatchPtr = GitPtr<git_patch, git_patch_free>;
using RevwalkPtr = GitPtr<git_revwalk, git_revwalk_free>;
using StatusListPtr = GitPtr<git_status_list, git_status_list_free>;
using SignaturePtr = GitPtr<git_signature, git_signature_free>;
using ConfigPtr = GitPtr<git_config, git_config_free>;
using RemotePtr = GitPtr<git_remote, git_remote_free>;
using AnnotatedCommitPtr = GitPtr<git_annotated_commit, git_annotated_commit_free>;
using BranchIteratorPtr = GitPtr<git_branch_iterator, git_branch_iterator_free>;
using ConflictIteratorPtr = GitPtr<git_index_conflict_iterator, git_index_conflict_iterator_free>;
using ReferenceIteratorPtr = GitPtr<git_reference_iterator, git_reference_iterator_free>;
using TreeBuilderPtr = GitPtr<git_treebuilder, git_treebuilder_free>;

// A git_buf that disposes of itself.
struct OwnedBuf {
  git_buf buf = GIT_BUF_INIT;
  OwnedBuf() = default;
  OwnedBuf(const OwnedBuf&) = delete;
  OwnedBuf& operator=(const OwnedBuf&) = delete;
  ~OwnedBuf() { git_buf_dispose(&buf); }
  std::string_view view() const { return buf.ptr ? std::string_view(buf.ptr, buf.size) : std::string_view(); }
};

// ---------------------------------------------------------------------------------------------
// Error texts.

// The git error text of a failed call with return code `code`: the library's last message,
// then "; class={Name} ({n})" for classes 1 to 34 and "; code={Name} ({code})" for the named
// codes. Clears the library's error record. With no record (libgit2 1.5 gives none where newer
// versions give "no error"), the message is "no error".
std::string git_error_text(int code);
inline base::Err git_err(int code) { return base::Err(git_error_text(code)); }

// Forgets the library's last error after a failure that is deliberately ignored.
void clear_git_error();

// The library's last message alone ("" when there is none); does not clear it.
std::string git_last_message();

// The operating system's description of errno value `err`: "{strerror} (os error {err})".
using base::os_error_text;

// ---------------------------------------------------------------------------------------------
// Opening the repository.

// The repository at exactly `root`, or nullopt when `root` holds no repository. Errors:
// "workspace path does not exist" (root missing, unreadable, or holding a NUL byte — refused
// before any system call), "permission denied: {root}" (any other open failure), "the
// repository's work tree lies outside the workspace: {path}" (core.worktree pointing elsewhere,
// or a git folder opened as the workspace).
base::Result<std::optional<RepoPtr>> open_repo(const std::string& root);

// open_repo, with "not a git repository" for the no-repository answer.
base::Result<RepoPtr> open_repo_required(const std::string& root);

// Who the repository at `root` is, however the root is spelt or reached (a link, a bind mount,
// a ".git" file naming another folder): the device and inode of its git folder, as text. None
// when `root` opens no repository.
std::optional<std::string> repository_identity(const std::string& root);

// open_repo_required, then validate_repo_path: a missing workspace or a folder that is no
// repository is reported before a bad path.
base::Result<RepoPtr> open_repo_for_path(const std::string& root, const std::string& path);

// Checks a repository-relative request path. Errors: "path cannot be empty", "path contains a
// NUL byte" (the library would cut the text there), "path must be relative: {path}",
// "path escapes repository: {path}", "invalid path '{path}': '.git' holds the repository's own
// data" (a component that the git program takes for ".git", whatever its letter case).
base::Status validate_repo_path(const std::string& path);

// A path reported by the library, as its bytes: records turn it into path text only when they
// are written (base::path_text), so a name that is not UTF-8 is listed and acted on like any
// other. "\" is an ordinary name character here and stays as it is, in reported paths and in
// requested ones alike.
std::string path_text(const char* path);

// True when HEAD resolves (a branch with a commit, or a detached HEAD).
bool has_head(git_repository* repo);

// The first 7 characters of a commit id text (the whole text when shorter).
std::string short_sha_of(std::string_view sha);

// An object id as 40 lowercase hexadecimal digits.
std::string oid_text(const git_oid& id);

// HEAD peeled to its commit, or to its tree; failures as git error text.
base::Result<CommitPtr> head_commit(git_repository* repo);
base::Result<TreePtr> head_tree(git_repository* repo);

// HEAD's tree when HEAD resolves, otherwise no tree (nullptr); failures after HEAD resolved
// are git error text.
base::Result<TreePtr> head_tree_or_none(git_repository* repo);

// The repository's index; failures as git error text, except a split index, which the library
// cannot read: kSplitIndexText.
base::Result<IndexPtr> open_index(git_repository* repo);
inline constexpr const char* kSplitIndexText =
    "the repository's index is split (git update-index --split-index), which can be listed here but not "
    "changed — run `git update-index --no-split-index` in the terminal to stage, diff and commit here";

// The work-tree folder (with its trailing "/"), or "repository has no working directory".
base::Result<std::string> workdir_of(git_repository* repo);

// Parses a commit id of 1 to 40 hexadecimal digits, the missing digits taken as 0 ("invalid
// commit sha" otherwise), and looks the commit up ("commit not found").
base::Result<git_oid> parse_commit_sha(std::string_view sha);
base::Result<CommitPtr> lookup_commit_sha(git_repository* repo, std::string_view sha);

// ---------------------------------------------------------------------------------------------
// Literal pathspecs: a request path is a file name, never a pattern. Pair these with
// GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH / GIT_DIFF_DISABLE_PATHSPEC_MATCH.

class LiteralPaths {
 public:
  explicit LiteralPaths(std::vector<std::string> paths);
  LiteralPaths(const LiteralPaths&) = delete;
  LiteralPaths& operator=(const LiteralPaths&) = delete;
  const git_strarray& strarray() const { return array_; }

 private:
  std::vector<std::string> paths_;
  std::vector<char*> pointers_;
  git_strarray array_{};
};

// Diff options limited to the given literal paths (or none), with the literal-match flag set.
void set_literal_pathspec(git_diff_options& opts, const LiteralPaths& paths);
void set_literal_pathspec(git_checkout_options& opts, const LiteralPaths& paths);

// Resets the index entry of `path` to its version in `tree` (removed when the tree lacks it),
// matching `path` literally; conflict entries for the path are dropped. Does not write the
// index. The literal counterpart of the library's reset of paths.
base::Status reset_index_path(git_repository* repo, git_index* index, git_tree* tree,
                              const std::string& path);

// ---------------------------------------------------------------------------------------------
// Text of file versions.

// Whether an attribute file outside the work tree and the index may give a path attributes: the
// repository's own (info/attributes), the user's or the system's.
bool attribute_files_outside_tree(git_repository* repo);

// True when any of the first 8,000 bytes is a NUL byte.
bool looks_binary(std::string_view bytes);

// Bytes as text: invalid UTF-8 sequences become U+FFFD.
std::string blob_text(std::string_view bytes);

// The raw content of a blob.
std::string_view blob_bytes(const git_blob* blob);

// The blob's text, or "the {label} of this file is a binary blob — it can't be edited as
// text" when its first 8,000 bytes hold a NUL byte; lookup failures as git error text.
base::Result<std::string> read_blob_text(git_repository* repo, const git_oid& id, const std::string& label);

// Text of `path` in HEAD's tree / the given tree / the stage-0 index entry: "" when absent,
// when there is no commit, or when the library calls the blob binary; git error text when an
// object that should be there cannot be read.
base::Result<std::string> read_head_blob(git_repository* repo, const std::string& path);
base::Result<std::string> read_tree_blob(git_repository* repo, git_tree* tree, const std::string& path);
base::Result<std::string> read_index_blob(git_repository* repo, const std::string& path);

// The library's binary test of that version; false on any failure along the way.
bool is_head_blob_binary(git_repository* repo, const std::string& path);
bool is_tree_blob_binary(git_repository* repo, git_tree* tree, const std::string& path);
bool is_index_blob_binary(git_repository* repo, const std::string& path);
// A text version whose bytes are not valid UTF-8; false on any failure along the way.
bool is_head_blob_not_utf8(git_repository* repo, const std::string& path);
bool is_tree_blob_not_utf8(git_repository* repo, git_tree* tree, const std::string& path);
bool is_index_blob_not_utf8(git_repository* repo, const std::string& path);

// ---------------------------------------------------------------------------------------------
// Work-tree files. Each resolves workdir + `rel` canonically and refuses a target outside the
// work tree ("path escapes repository: {rel}"), so a symbolic link in the repository never
// leads a read, write or delete elsewhere. `rel` must have passed validate_repo_path.

// The file's bytes, or nullopt when it does not exist; other failures as the OS error text.
base::Result<std::optional<std::string>> read_work_file(git_repository* repo, const std::string& rel);

// Replaces the file's content (creating it); failures as the OS error text.
base::Status write_work_file(git_repository* repo, const std::string& rel, std::string_view content);

// The same for a content made from the file's old bytes `expected` (nullopt: it did not
// exist): written only while the file still holds them; `stale` is the refusal otherwise.
base::Status write_work_file_if_unchanged(git_repository* repo, const std::string& rel, std::string_view content,
                                          std::optional<std::string_view> expected, const std::string& stale);

// The work entry at `rel` as git records it: a symbolic link is its target text (never
// followed, wherever it points or whether it dangles), anything else the file's bytes as
// read_work_file reads them. `bytes` is nullopt when nothing stands there.
struct WorkVersion {
  std::optional<std::string> bytes;
  bool link = false;
  // A named pipe, socket or device stands there: never read (its "content" is no file's), and
  // `bytes` is empty. The git program lists such a path as modified and refuses to add it.
  bool special = false;
};
base::Result<WorkVersion> read_work_version(git_repository* repo, const std::string& rel);
// The same for a command: the confinement refusal as is, any other failure as
// "permission denied: {rel}".
base::Result<WorkVersion> read_work_for_command(git_repository* repo, const std::string& rel);

// Puts a symbolic link to `target` at `rel` in place of the link or file standing there (never
// writing through it), replacing it in one step so a failure leaves the old entry. Refuses an
// empty target or one with a NUL byte; failures as the OS error text.
base::Status write_work_link(git_repository* repo, const std::string& rel, const std::string& target);

// Gives the regular file at `rel` the executable bits of a regular-file `mode` (100755: execute
// wherever reading is allowed; 100644: none), as the git program's checkout of a version with
// that mode leaves it; other modes and other kinds of entry are left alone. Failures as the OS
// error text.
base::Status set_work_exec_bits(git_repository* repo, const std::string& rel, uint32_t mode);

// Removes the file with unlink (a symbolic link itself, never its target, never a folder tree);
// a missing file is no failure. Failures as the OS error text.
base::Status delete_work_file(git_repository* repo, const std::string& rel);

// The confined absolute path of `rel` (the last component not followed when `follow_last` is
// false), for callers that must hand the path to another API.
base::Result<std::string> confined_work_path(git_repository* repo, const std::string& rel, bool follow_last);

}  // namespace gitcmd
