/*
 * Opens a workspace's repository and gives the git commands their shared access to its commits,
 * index, blobs and work-tree files. Library failures become error texts taken from libgit2's last
 * error, which is cleared once it has been read or deliberately ignored. Blob readers answer with
 * text, and separate checks tell whether that text stands for binary or undecodable bytes.
 * Work-tree access takes two steps: `confined_work_path` resolves a path and refuses one outside
 * the tree, then most operations reach it again from a descriptor of the tree, so a later swap of
 * a folder cannot redirect them.
 */
#include "gitcmd/repo.h"
#include "gitcmd/worktree_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/beneath.h"
#include "base/read_fd.h"
#include "base/utf8.h"

namespace gitcmd {

namespace fs = std::filesystem;

namespace {

// The table is indexed by libgit2's error class number, so its order must follow the library's: 4
// gives "Reference", 34 gives "Http". Slot 0 is null because class 0 means no error.
const char* class_name(int klass) {
  static const char* const names[] = {
      nullptr,     "NoMemory",   "Os",        "Invalid",  "Reference",  "Zlib",      "Repository",
      "Config",    "Regex",      "Odb",       "Index",    "Object",     "Net",       "Tag",
      "Tree",      "Indexer",    "Ssl",       "Submodule", "Thread",    "Stash",     "Checkout",
      "FetchHead", "Merge",      "Ssh",       "Filter",   "Revert",     "Callback",  "CherryPick",
      "Describe",  "Rebase",     "Filesystem", "Patch",   "Worktree",   "Sha1",      "Http"};
  // Keeps the index within the 35 slots; a class the table does not know is left out of the text.
  if (klass < 1 || klass > 34) return nullptr;
  return names[klass];
}

// Codes without a name here return null, and `git_error_text` then leaves the code part out
// altogether.
const char* code_name(int code) {
  switch (code) {
    case -3: return "NotFound";
    case -4: return "Exists";
    case -5: return "Ambiguous";
    case -6: return "BufSize";
    case -7: return "User";
    case -8: return "BareRepo";
    case -9: return "UnbornBranch";
    case -10: return "Unmerged";
    case -11: return "NotFastForward";
    case -12: return "InvalidSpec";
    case -13: return "Conflict";
    case -14: return "Locked";
    case -15: return "Modified";
    case -16: return "Auth";
    case -17: return "Certificate";
    case -18: return "Applied";
    case -19: return "Peel";
    case -20: return "Eof";
    case -21: return "Invalid";
    case -22: return "Uncommitted";
    case -33: return "HashsumMismatch";
    case -34: return "IndexDirty";
    case -35: return "ApplyFail";
    case -36: return "Owner";
    case -37: return "Timeout";
    default: return nullptr;
  }
}

bool contains_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Whether one path component names the repository's own folder as the git program sees it:
// ".git" in any letter case, and the names a case-folding or NTFS-like file system maps to it
// (trailing dots and blanks, the short name "git~1", an alternate data stream).
bool names_git_folder(std::string_view c) {
  // The cast to unsigned char is needed: `tolower` is undefined for negative values, which bytes
  // above 127 have where char is signed.
  auto lower = [](std::string_view v) {
    std::string out(v);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  // ".GIT. " is lowered to ".git. " and trimmed to ".git", so it matches; ".gitignore" does not.
  // The ".git:" prefix is tested on its own because a stream name may follow the colon.
  std::string name = lower(c);
  if (name.rfind(".git:", 0) == 0) return true;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name == ".git" || name == "git~1";
}

// Compares by components and text only, so both paths must be resolved beforehand. With base /w,
// /w/a gives "a" and is inside, while /w2 gives "../w2" and is not, though a plain prefix test
// would let it through. The base itself does not count as inside.
bool inside(const fs::path& base, const fs::path& target) {
  auto rel = target.lexically_relative(base);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

// The looked-up blob of `path` in `tree`: nullptr with ok when absent.
base::Result<BlobPtr> tree_blob(git_repository* repo, git_tree* tree, const std::string& path) {
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree, path.c_str()) < 0) {
    // Absence is a normal answer here, so the library's error must not linger and turn up in a
    // later message.
    clear_git_error();
    return BlobPtr();
  }
  TreeEntryPtr entry(raw_entry);
  git_blob* blob = nullptr;
  // An entry that is not a blob, such as a folder, ends here as an error, not as an absent file.
  if (int rc = git_blob_lookup(&blob, repo, git_tree_entry_id(entry.get())); rc < 0) return git_err(rc);
  return BlobPtr(blob);
}

base::Result<BlobPtr> index_blob(git_repository* repo, const std::string& path) {
  BASE_TRY(index, open_index(repo));
  // Stage 0 only: a path in conflict has just the stages 1 to 3 and so counts as absent. The entry
  // belongs to the index, which must stay open until the id has been used.
  const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
  if (!entry) return BlobPtr();
  git_blob* blob = nullptr;
  if (int rc = git_blob_lookup(&blob, repo, &entry->id); rc < 0) return git_err(rc);
  return BlobPtr(blob);
}

// Absent and binary blobs both read as ""; a caller that must tell them apart asks the binary
// checks as well.
std::string library_text_of(const git_blob* blob) {
  if (!blob || git_blob_is_binary(blob)) return "";
  return blob_text(blob_bytes(blob));
}

// Takes the lookup's result whole, so that a failed lookup and an absent blob both answer false
// and the callers need no error path.
bool library_binary(base::Result<BlobPtr> blob) {
  if (!blob) {
    clear_git_error();
    return false;
  }
  return *blob && git_blob_is_binary(blob->get());
}

// A text blob whose bytes are not UTF-8 (its text has U+FFFD where they did not decode).
bool library_not_utf8(base::Result<BlobPtr> blob) {
  if (!blob) {
    clear_git_error();
    return false;
  }
  // Binary blobs are left out because `library_text_of` gives no text for them that could hold
  // U+FFFD.
  return *blob && !git_blob_is_binary(blob->get()) && !base::is_valid_utf8(blob_bytes(blob->get()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string git_error_text(int code) {
  // Call this straight after the failing call, since another library call may replace the last
  // error. A missing reference, for example, ends in "; class=Reference (4); code=NotFound (-3)".
  const git_error* e = git_error_last();
  std::string text = e && e->message ? e->message : "no error";
  if (e) {
    if (const char* name = class_name(e->klass))
      text += "; class=" + std::string(name) + " (" + std::to_string(e->klass) + ")";
  }
  if (const char* name = code_name(code)) text += "; code=" + std::string(name) + " (" + std::to_string(code) + ")";
  // Cleared only now that the message has been copied: the error object belongs to the library.
  git_error_clear();
  return text;
}

void clear_git_error() { git_error_clear(); }

// Leaves the error in place, so the caller can look at the wording first and still pass the error
// on or clear it.
std::string git_last_message() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "";
}

// ---------------------------------------------------------------------------------------------

namespace {

// The repository's configuration can put its work tree anywhere (core.worktree), and a git
// folder opened as the workspace has its work tree above it: git commands would then read and
// write outside the workspace.
base::Status check_work_tree_inside(git_repository* repo, const std::string& root) {
  const char* wd = git_repository_workdir(repo);
  // A bare repository has no work tree, so there is nothing to confine.
  if (!wd) return {};
  char* work = ::realpath(wd, nullptr);
  char* base = ::realpath(root.c_str(), nullptr);
  // Both sides are resolved, so links in either path do not matter. For root /w a work tree of /w
  // or /w/sub passes; for root /w/.git the work tree is /w, which lies above, and is refused. A
  // path that cannot be resolved is refused too.
  bool ok = work && base && (fs::path(work) == fs::path(base) || inside(base, work));
  std::string shown = work ? work : wd;
  std::free(work);
  std::free(base);
  if (ok) return {};
  return base::Err("the repository's work tree lies outside the workspace: " + shown);
}

}  // namespace

// Has three outcomes: a repository, an empty optional when the folder exists but holds no
// repository, and an error. `open_repo_required` turns the second into an error as well.
base::Result<std::optional<RepoPtr>> open_repo(const std::string& root) {
  struct stat st;
  // The NUL test comes first because `c_str()` would end at the NUL and `stat` would look at a
  // different folder.
  if (contains_nul(root) || ::stat(root.c_str(), &st) != 0) return base::Err("workspace path does not exist");
  git_repository* raw = nullptr;
  // This call does not search parent folders, so a plain subfolder of a repository counts as no
  // repository.
  if (git_repository_open(&raw, root.c_str()) == 0) {
    RepoPtr repo(raw);
    BASE_CHECK(check_work_tree_inside(repo.get(), root));
    return std::optional<RepoPtr>(std::move(repo));
  }
  // The wording has to be fetched before the clear, as it alone decides between "no repository"
  // and an error.
  std::string message = git_last_message();
  clear_git_error();
  if (message.find("could not find repository") != std::string::npos ||
      message.find("not a git repository") != std::string::npos ||
      message.find("does not appear to be a git") != std::string::npos)
    return std::optional<RepoPtr>();
  return base::Err("permission denied: " + root);
}

// Names the git folder by device and inode, as in "2049:131", so two paths that lead to the same
// folder give the same text. Nothing is returned when there is no repository at `root` itself.
std::optional<std::string> repository_identity(const std::string& root) {
  if (contains_nul(root)) return std::nullopt;
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    clear_git_error();
    return std::nullopt;
  }
  RepoPtr repo(raw);
  struct stat st;
  if (::stat(git_repository_path(repo.get()), &st) != 0) return std::nullopt;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

base::Result<RepoPtr> open_repo_required(const std::string& root) {
  BASE_TRY(repo, open_repo(root));
  if (!repo) return base::Err("not a git repository");
  return std::move(*repo);
}

base::Result<RepoPtr> open_repo_for_path(const std::string& root, const std::string& path) {
  BASE_TRY(repo, open_repo_required(root));
  // Checked after opening, so a folder without a repository is reported as such even when the path
  // is bad too.
  BASE_CHECK(validate_repo_path(path));
  return repo;
}

// Looks at the text of the path only and never at the disk; links that lead outside are caught
// later by `confined_work_path`.
base::Status validate_repo_path(const std::string& path) {
  if (path.empty()) return base::Err("path cannot be empty");
  // The library takes C strings: a NUL would silently cut the path to another file's name.
  if (contains_nul(path)) return base::Err("path contains a NUL byte");
  const std::string& copy = path;
  if (copy[0] == '/') return base::Err("path must be relative: " + path);
  std::size_t start = 0;
  // Walks the components between slashes; `<=` lets an empty last one, as in "a/", be visited
  // before the loop ends. "a/../b" is refused at its second component, while "a/..b" passes
  // because the length must be exactly 2.
  while (start <= copy.size()) {
    std::size_t end = copy.find('/', start);
    if (end == std::string::npos) end = copy.size();
    if (copy.compare(start, end - start, "..") == 0 && end - start == 2)
      return base::Err("path escapes repository: " + path);
    start = end + 1;
  }
  // Checked after "..", so that "../.git" keeps its older message.
  for (start = 0; start <= copy.size();) {
    std::size_t end = copy.find('/', start);
    if (end == std::string::npos) end = copy.size();
    // Applies at every depth, so "sub/.git/config" is refused like ".git/config".
    if (names_git_folder(std::string_view(copy).substr(start, end - start)))
      return base::Err("invalid path '" + path + "': '.git' holds the repository's own data");
    start = end + 1;
  }
  return {};
}

std::string path_text(const char* path) { return path ? std::string(path) : std::string(); }

// False on a branch without commits, and also when HEAD cannot be resolved for another reason.
bool has_head(git_repository* repo) {
  git_reference* ref = nullptr;
  if (git_repository_head(&ref, repo) < 0) {
    clear_git_error();
    return false;
  }
  git_reference_free(ref);
  return true;
}

std::string short_sha_of(std::string_view sha) { return std::string(sha.substr(0, 7)); }

std::string oid_text(const git_oid& id) {
  // One more than the hex digits, for the terminating NUL that `git_oid_tostr` writes.
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

// On a branch without commits this is an error; callers that accept that state ask `has_head`
// first.
base::Result<CommitPtr> head_commit(git_repository* repo) {
  git_reference* raw_ref = nullptr;
  if (int rc = git_repository_head(&raw_ref, repo); rc < 0) return git_err(rc);
  ReferencePtr ref(raw_ref);
  git_object* obj = nullptr;
  if (int rc = git_reference_peel(&obj, ref.get(), GIT_OBJECT_COMMIT); rc < 0) return git_err(rc);
  // The cast holds because the peel was asked for a commit and fails otherwise. The object is
  // owned separately from the reference, which is freed on return.
  return CommitPtr(reinterpret_cast<::git_commit*>(obj));
}

base::Result<TreePtr> head_tree(git_repository* repo) {
  git_reference* raw_ref = nullptr;
  if (int rc = git_repository_head(&raw_ref, repo); rc < 0) return git_err(rc);
  ReferencePtr ref(raw_ref);
  git_object* obj = nullptr;
  if (int rc = git_reference_peel(&obj, ref.get(), GIT_OBJECT_TREE); rc < 0) return git_err(rc);
  return TreePtr(reinterpret_cast<git_tree*>(obj));
}

// A null tree stands for "no commits yet"; libgit2's tree diffs take it as an empty tree, so every
// entry shows up as added.
base::Result<TreePtr> head_tree_or_none(git_repository* repo) {
  if (!has_head(repo)) return TreePtr();
  return head_tree(repo);
}

base::Result<IndexPtr> open_index(git_repository* repo) {
  git_index* index = nullptr;
  if (int rc = git_repository_index(&index, repo); rc < 0) {
    // The library has no code of its own for a split index, so its message is matched, and must be
    // read before the error is cleared.
    if (git_last_message().find("unsupported mandatory extension: 'link'") != std::string::npos) {
      clear_git_error();
      return base::Err(kSplitIndexText);
    }
    return git_err(rc);
  }
  return IndexPtr(index);
}

base::Result<std::string> workdir_of(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return base::Err("repository has no working directory");
  return std::string(wd);
}

base::Result<git_oid> parse_commit_sha(std::string_view sha) {
  if (sha.empty() || sha.size() > GIT_OID_HEXSZ ||
      !std::all_of(sha.begin(), sha.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
    return base::Err("invalid commit sha");
  // A short id is filled up with zeros, not searched for: "abc1234" becomes abc1234 followed by 33
  // zeros, and `lookup_commit_sha` then normally answers "commit not found". Callers should pass
  // full ids.
  std::string full(sha);
  full.resize(GIT_OID_HEXSZ, '0');
  git_oid id;
  if (git_oid_fromstrn(&id, full.data(), full.size()) < 0) {
    clear_git_error();
    return base::Err("invalid commit sha");
  }
  return id;
}

base::Result<CommitPtr> lookup_commit_sha(git_repository* repo, std::string_view sha) {
  BASE_TRY(id, parse_commit_sha(sha));
  ::git_commit* commit = nullptr;
  // The id of an object that is not a commit fails here as well, with the same answer.
  if (git_commit_lookup(&commit, repo, &id) < 0) {
    clear_git_error();
    return base::Err("commit not found");
  }
  return CommitPtr(commit);
}

// ---------------------------------------------------------------------------------------------

LiteralPaths::LiteralPaths(std::vector<std::string> paths) : paths_(std::move(paths)) {
  // The pointers lead into the strings of `paths_`, and `array_` into `pointers_`, so neither
  // vector may change after this.
  for (auto& p : paths_) pointers_.push_back(p.data());
  array_.strings = pointers_.data();
  array_.count = pointers_.size();
}

// The options only borrow the array, so `paths` must outlive each use of `opts`. Without the flag
// a file named "a[1].txt" would be read as a pattern and match "a1.txt" instead.
void set_literal_pathspec(git_diff_options& opts, const LiteralPaths& paths) {
  opts.pathspec = paths.strarray();
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
}

void set_literal_pathspec(git_checkout_options& opts, const LiteralPaths& paths) {
  opts.paths = paths.strarray();
  // Added to the strategy already set; a caller that assigns `checkout_strategy` afterwards would
  // lose the flag.
  opts.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
}

// Puts the index back to what `tree` holds for `path`: the diff from tree to index lists what
// differs, and each difference is undone in turn. A folder's path covers the files below it. Only
// the index in memory changes, so the caller has to write it.
base::Status reset_index_path(git_repository* repo, git_index* index, git_tree* tree, const std::string& path) {
  LiteralPaths paths({path});
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  set_literal_pathspec(opts, paths);
  git_diff* raw_diff = nullptr;
  if (int rc = git_diff_tree_to_index(&raw_diff, repo, tree, index, &opts); rc < 0) return git_err(rc);
  DiffPtr diff(raw_diff);
  // Collect first: changing the index while the diff still refers to its entries is unsafe.
  struct Change {
    std::string path;
    bool in_tree;
    git_oid id;
    uint32_t mode;
  };
  std::vector<Change> changes;
  for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    // The old side is the tree. Mode 0 there means that the tree lacks the file and it exists only
    // in the index.
    bool in_tree = d->old_file.mode != 0 && (d->old_file.flags & GIT_DIFF_FLAG_EXISTS);
    const char* p = in_tree ? d->old_file.path : d->new_file.path;
    changes.push_back({p ? p : "", in_tree, d->old_file.id, d->old_file.mode});
  }
  for (const Change& c : changes) {
    // Conflict stages would otherwise stay beside the restored entry and keep the path unmerged.
    // Most paths have none, so "not found" is no failure.
    if (int rc = git_index_conflict_remove(index, c.path.c_str()); rc < 0) {
      if (rc != GIT_ENOTFOUND) return git_err(rc);
      clear_git_error();
    }
    // A file the tree lacks loses its index entry, so a newly staged file becomes untracked again.
    // With a null tree every path goes this way.
    if (!c.in_tree) {
      if (int rc = git_index_remove(index, c.path.c_str(), 0); rc < 0) {
        if (rc != GIT_ENOTFOUND) return git_err(rc);
        clear_git_error();
      }
      continue;
    }
    git_index_entry entry;
    // Zeroing gives stage 0 and empty cached file times and size, so git cannot take the work-tree
    // file for unchanged by those and compares its content.
    std::memset(&entry, 0, sizeof entry);
    entry.mode = c.mode;
    entry.id = c.id;
    entry.path = c.path.c_str();
    if (int rc = git_index_add(index, &entry); rc < 0) return git_err(rc);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------

bool attribute_files_outside_tree(git_repository* repo) {
  auto exists = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  };
  // A linked worktree has a git folder of its own besides the common one, so both are looked at.
  if (exists(std::string(git_repository_path(repo)) + "info/attributes") ||
      exists(std::string(git_repository_commondir(repo)) + "info/attributes"))
    return true;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset; otherwise an empty XDG_CONFIG_HOME would make this test
  // "/git/attributes" at the root of the file system.
  return (xdg && *xdg && exists(std::string(xdg) + "/git/attributes")) ||
         (home && *home && exists(std::string(home) + "/.config/git/attributes")) || exists("/etc/gitattributes");
}

// Only the offsets 0 to 7999 are searched: a NUL at 7999 makes the content binary, one at 8000
// goes unseen. Shorter content is searched whole.
bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8000).find('\0') != std::string_view::npos; }

std::string blob_text(std::string_view bytes) { return base::lossy_utf8(bytes); }

// The view points into the blob's own memory and is valid only while the blob is held.
std::string_view blob_bytes(const git_blob* blob) {
  return std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)),
                          static_cast<size_t>(git_blob_rawsize(blob)));
}

base::Result<std::string> read_blob_text(git_repository* repo, const git_oid& id, const std::string& label) {
  git_blob* raw = nullptr;
  if (int rc = git_blob_lookup(&raw, repo, &id); rc < 0) return git_err(rc);
  BlobPtr blob(raw);
  std::string_view bytes = blob_bytes(blob.get());
  // Refuses instead of returning "" as the other readers do: for text meant to be edited, an empty
  // answer would look like an empty file.
  if (looks_binary(bytes))
    return base::Err("the " + label + " of this file is a binary blob \xE2\x80\x94 it can't be edited as text");
  return blob_text(bytes);
}

base::Result<std::string> read_head_blob(git_repository* repo, const std::string& path) {
  // Before the first commit each file reads as "", just like a file the commit does not contain.
  if (!has_head(repo)) return std::string();
  BASE_TRY(tree, head_tree(repo));
  return read_tree_blob(repo, tree.get(), path);
}

base::Result<std::string> read_tree_blob(git_repository* repo, git_tree* tree, const std::string& path) {
  BASE_TRY(blob, tree_blob(repo, tree, path));
  return library_text_of(blob.get());
}

base::Result<std::string> read_index_blob(git_repository* repo, const std::string& path) {
  BASE_TRY(blob, index_blob(repo, path));
  return library_text_of(blob.get());
}

// No commit, an unreadable tree and an absent file all answer false, so false does not prove that
// there is text to show.
bool is_head_blob_binary(git_repository* repo, const std::string& path) {
  if (!has_head(repo)) return false;
  auto tree = head_tree(repo);
  if (!tree) return false;
  return is_tree_blob_binary(repo, tree->get(), path);
}

bool is_tree_blob_binary(git_repository* repo, git_tree* tree, const std::string& path) {
  return library_binary(tree_blob(repo, tree, path));
}

bool is_index_blob_binary(git_repository* repo, const std::string& path) {
  return library_binary(index_blob(repo, path));
}

bool is_head_blob_not_utf8(git_repository* repo, const std::string& path) {
  if (!has_head(repo)) return false;
  auto tree = head_tree(repo);
  if (!tree) return false;
  return is_tree_blob_not_utf8(repo, tree->get(), path);
}

bool is_tree_blob_not_utf8(git_repository* repo, git_tree* tree, const std::string& path) {
  return library_not_utf8(tree_blob(repo, tree, path));
}

bool is_index_blob_not_utf8(git_repository* repo, const std::string& path) {
  return library_not_utf8(index_blob(repo, path));
}

// ---------------------------------------------------------------------------------------------

base::Result<std::string> confined_work_path(git_repository* repo, const std::string& rel, bool follow_last) {
  if (contains_nul(rel)) return base::Err("path contains a NUL byte");
  BASE_TRY(wd, workdir_of(repo));
  std::error_code ec;
  fs::path base = fs::canonical(wd, ec);
  if (ec) return base::Err(os_error_text(ec.value()));
  // An absolute `rel` replaces the work tree in this join, so "/etc/hosts" stays "/etc/hosts" and
  // fails the check below. The trailing slash of "dir/" leaves an empty file name, which is
  // stripped so that the last component is "dir".
  fs::path joined = (fs::path(wd) / rel).lexically_normal();
  while (joined.has_relative_path() && joined.filename().empty()) joined = joined.parent_path();
  fs::path target;
  if (follow_last) {
    // Weakly, because the file may not exist yet: the part that exists is resolved and the rest is
    // appended.
    target = fs::weakly_canonical(joined, ec);
  } else {
    fs::path parent = fs::weakly_canonical(joined.parent_path(), ec);
    target = parent / joined.filename();
  }
  if (ec) return base::Err(os_error_text(ec.value()));
  if (!inside(base, target)) return base::Err("path escapes repository: " + rel);
  return target.string();
}

namespace {

// A confined work-tree path opened relative to a descriptor of the work tree, following no
// link on the way: a folder swapped for a link after confined_work_path checked the path fails
// the open instead of leading it outside.
struct WorkAnchor {
  base::Fd fd;
  std::string below;  // the confined target relative to the work tree
};

base::Result<WorkAnchor> work_anchor(git_repository* repo, const std::string& target) {
  BASE_TRY(wd, workdir_of(repo));
  std::error_code ec;
  fs::path base = fs::canonical(wd, ec);
  if (ec) return base::Err(os_error_text(ec.value()));
  // O_PATH suffices, since the descriptor serves only as the starting point for the later opens
  // and is never read.
  int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Err(os_error_text(errno));
  // Both paths are resolved and the target lies inside, so the relative path has no "..".
  return WorkAnchor{base::Fd(fd), fs::path(target).lexically_relative(base).string()};
}

base::Err work_error(int err, const std::string& rel) {
  // Uses the same wording as `confined_work_path`, and `read_work_for_command` tells this case by
  // the start of that text: change them together.
  if (err == ELOOP || err == EXDEV) return base::Err("path escapes repository: " + rel);
  if (err == base::kNotRegularFile) return base::Err("not a regular file: " + rel);
  return base::Err(os_error_text(err));
}

}  // namespace

base::Result<std::optional<std::string>> read_work_file(git_repository* repo, const std::string& rel) {
  BASE_TRY(target, confined_work_path(repo, rel, true));
  BASE_TRY(anchor, work_anchor(repo, target));
  // Non-blocking: a named pipe in the work tree reads as empty instead of stalling the caller.
  base::Fd fd;
  if (int err = base::open_beneath(anchor.fd.get(), anchor.below, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, fd)) {
    // An absent file is an empty optional, which stays distinct from an existing file with no
    // content.
    if (err == ENOENT) return std::optional<std::string>();
    return work_error(err, rel);
  }
  std::string out;
  // EAGAIN comes from a pipe that has a writer but no data at the moment; what was read up to then
  // is returned.
  if (int err = base::read_to_end(fd.get(), out); err != 0 && err != EAGAIN) return base::Err(os_error_text(err));
  return std::optional<std::string>(std::move(out));
}

base::Status write_work_file(git_repository* repo, const std::string& rel, std::string_view content) {
  // The last link is followed, so saving through a link changes the file it leads to and keeps the
  // link.
  BASE_TRY(target, confined_work_path(repo, rel, true));
  BASE_TRY(anchor, work_anchor(repo, target));
  base::Fd dir;
  std::string name;
  if (int err = base::open_parent_beneath(anchor.fd.get(), anchor.below, dir, name)) return work_error(err, rel);
  // Saved as the editor saves: a failed write leaves the old content; a dangling link or a
  // named pipe is refused without being opened for writing.
  if (int err = base::save_file_at(dir.get(), name, content, false)) return work_error(err, rel);
  return {};
}

base::Status write_work_file_if_unchanged(git_repository* repo, const std::string& rel, std::string_view content,
                                          std::optional<std::string_view> expected, const std::string& stale) {
  BASE_TRY(target, confined_work_path(repo, rel, true));
  BASE_TRY(anchor, work_anchor(repo, target));
  base::Fd dir;
  std::string name;
  if (int err = base::open_parent_beneath(anchor.fd.get(), anchor.below, dir, name)) {
    // Content was expected but its folder is gone, so the file changed in the meantime: that is
    // the stale case, not a file error.
    if (expected && (err == ENOENT || err == ENOTDIR)) return base::Err(stale);
    return work_error(err, rel);
  }
  int err = base::save_file_if_unchanged_at(dir.get(), name, content, expected);
  if (err == base::kChangedMeanwhile) return base::Err(stale);
  if (err) return work_error(err, rel);
  return {};
}

base::Result<WorkVersion> read_work_for_command(git_repository* repo, const std::string& rel) {
  auto read = read_work_version(repo, rel);
  // Commands see a single text for all read failures; only an escaping path keeps its own message.
  if (!read && read.error().rfind("path escapes repository", 0) != 0)
    return base::Err("permission denied: " + rel);
  return read;
}

base::Result<WorkVersion> read_work_version(git_repository* repo, const std::string& rel) {
  // Behind a folder that became a link nothing of the path is in the work tree for git (it
  // lists a tracked file there as deleted); the link is never followed to look.
  if (beyond_link(repo, rel)) return WorkVersion{};
  // The last link is not followed, because git's version of a link is its target text, not the
  // file behind it.
  BASE_TRY(target, confined_work_path(repo, rel, false));
  BASE_TRY(anchor, work_anchor(repo, target));
  base::Fd dir;
  std::string name;
  if (int err = base::open_parent_beneath(anchor.fd.get(), anchor.below, dir, name)) {
    if (err == ENOENT || err == ENOTDIR) return WorkVersion{};
    return work_error(err, rel);
  }
  struct stat st;
  const bool known = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (known && S_ISLNK(st.st_mode)) {
    // `readlinkat` cuts silently at the buffer's end, so one spare byte shows that nothing was
    // cut: a target of 5 bytes gets a buffer of 6, and 5 < 6 proves it whole. A full buffer is
    // doubled and read again.
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    for (;;) {
      ssize_t len = ::readlinkat(dir.get(), name.c_str(), text.data(), text.size());
      if (len < 0) return base::Err(os_error_text(errno));
      if (static_cast<size_t>(len) < text.size()) {
        text.resize(static_cast<size_t>(len));
        return WorkVersion{std::move(text), true};
      }
      text.resize(text.size() * 2);  // the link changed size since fstatat
    }
  }
  // Answered without opening them, since opening a device can block or have effects of its own.
  // `special` tells this empty content from that of an empty file.
  if (known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    WorkVersion special;
    special.bytes = std::string();
    special.special = true;
    return special;
  }
  // A name that `fstatat` did not find also comes here; `read_work_file` then gives an empty
  // optional, which is passed on as "absent".
  BASE_TRY(bytes, read_work_file(repo, rel));
  return WorkVersion{std::move(bytes), false};
}

base::Status write_work_link(git_repository* repo, const std::string& rel, const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos)
    return base::Err("a link needs a target without NUL bytes");
  BASE_TRY(full, confined_work_path(repo, rel, false));
  BASE_TRY(anchor, work_anchor(repo, full));
  base::Fd dir;
  std::string name;
  if (int err = base::open_parent_beneath(anchor.fd.get(), anchor.below, dir, name)) return work_error(err, rel);
  struct stat st;
  // A folder is refused before the temporary link is made, so nothing has to be cleaned up.
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return base::Err(os_error_text(EISDIR));
  // Made beside the entry under a fresh name, then renamed over it: the rename replaces a link
  // or a file itself, and a failure on the way leaves the old entry as it was.
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = base::save_temp_name(name);
    if (::symlinkat(target.c_str(), dir.get(), temp.c_str()) == 0) break;
    // Only a taken name is worth another try; the eighteenth clash in a row, at attempt 17, gives
    // up.
    if (errno != EEXIST || attempt > 16) return base::Err(os_error_text(errno));
  }
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    // Saved first because `unlinkat` may overwrite errno, and the caller should learn why the
    // rename failed.
    int err = errno;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return base::Err(os_error_text(err));
  }
  return {};
}

base::Status set_work_exec_bits(git_repository* repo, const std::string& rel, uint32_t mode) {
  // Git records just these two modes for regular files; for links and submodules there is no
  // executable bit to set.
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE) return {};
  BASE_TRY(full, confined_work_path(repo, rel, false));
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  mode_t bits = st.st_mode & 07777;
  // Execution is granted to whoever may read: 0644 has the read bits 0444, shifted to 0111, which
  // gives 0755, and 0600 becomes 0700. The other way all three bits are cleared, so 0755 becomes
  // 0644.
  mode_t wanted = mode == GIT_FILEMODE_BLOB_EXECUTABLE ? bits | ((bits & 0444) >> 2) : bits & ~mode_t(0111);
  if (wanted != bits && ::chmod(full.c_str(), wanted) != 0) return base::Err(os_error_text(errno));
  return {};
}

// A file or folder that is already gone counts as success, so a deletion can be repeated. A link
// is removed itself, never the file it leads to.
base::Status delete_work_file(git_repository* repo, const std::string& rel) {
  BASE_TRY(target, confined_work_path(repo, rel, false));
  BASE_TRY(anchor, work_anchor(repo, target));
  base::Fd dir;
  std::string name;
  if (int err = base::open_parent_beneath(anchor.fd.get(), anchor.below, dir, name)) {
    if (err == ENOENT || err == ENOTDIR) return {};
    return work_error(err, rel);
  }
  struct stat st;
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  // Without AT_REMOVEDIR this cannot remove a folder; one found under this name is reported as an
  // error.
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return base::Err(os_error_text(errno));
  return {};
}

}  // namespace gitcmd
