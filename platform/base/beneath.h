// Opening entries below a folder without a check-then-open race. A path that was resolved and
// checked is opened relative to a descriptor of its anchor folder, refusing every symbolic link
// on the way: a folder swapped for a link between the check and the open fails the open
// instead of leading it elsewhere.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `rel` below the folder `dir`, following no symbolic link at all (the last component
// included: ELOOP) and never climbing above `dir` (EXDEV). `rel` is relative, its components
// separated by "/" ("" or "." is `dir` itself), of any length (a path longer than the kernel
// takes is opened in pieces). O_CLOEXEC is always added. Uses openat2 where the kernel has it
// and otherwise walks the components one by one with O_NOFOLLOW.
// Returns 0 or the errno.
int open_beneath(int dir, std::string_view rel, int flags, mode_t mode, Fd& out);

// Opens the folder holding the last component of `rel` (as above) and gives that component's
// name; EINVAL when `rel` has no last name.
int open_parent_beneath(int dir, std::string_view rel, Fd& parent, std::string& name);

// Creates the missing folders of `rel` below `dir` (0777 less the umask), never through a link;
// an existing folder is fine. Returns 0 or the errno.
int make_dirs_beneath(int dir, std::string_view rel);

// For tests: take the component walk even where openat2 exists.
void force_beneath_walk(bool on);

// The result of save_file_at when the entry is a named pipe, socket or device.
constexpr int kNotRegularFile = -1;

// Replaces the content of the regular file `name` in the folder `dir`, or creates it (0666 less
// the umask; with `create_new`, only when nothing has that name: EEXIST otherwise), so that a
// failure at any point leaves the old content. A file with one name is written to a temporary
// file beside it (its owner and mode copied), synced and renamed over it. A file with several
// hard links, one whose owner a new file cannot take, or one in a folder where no temporary
// file can be made, is written in place: the old content is first copied to an unnamed file
// (never held in memory) and is put back if anything fails. Set-id bits that a write by a
// user other than root clears are set again as far as the system lets that user. The file is opened for writing first,
// so a file the caller may not write is refused as a save would be. A link as `name` fails
// with ELOOP; a named pipe, socket or device gives kNotRegularFile without being opened for
// writing. Returns 0 or the errno.
int save_file_at(int dir, const std::string& name, std::string_view content, bool create_new);

// The result of save_file_if_unchanged_at when the file no longer holds what the caller read.
constexpr int kChangedMeanwhile = -2;

// save_file_at for a content computed from the file's old bytes `expected` (nullopt: the file
// did not exist): the save happens only while the file still holds exactly those bytes, so a
// save by another program that lands meanwhile is never overwritten (kChangedMeanwhile). The
// old file is read again after it was exchanged for the new one, when no one can reach it by
// its name any more, and a newer save found there is put back. Only a write through a file
// descriptor opened before the exchange and made after that last look can still be lost.
int save_file_if_unchanged_at(int dir, const std::string& name, std::string_view content,
                              std::optional<std::string_view> expected);

// For tests: runs `hook` in each save right before the new file takes the old one's place (the
// moment another program's save can still land unseen); an empty function removes it.
void set_before_save_exchange_for_tests(std::function<void()> hook);

// While alive, a write past the process's file size limit on this thread fails with EFBIG
// instead of ending the process with SIGXFSZ.
class QuietSizeLimit {
 public:
  QuietSizeLimit();
  ~QuietSizeLimit();
  QuietSizeLimit(const QuietSizeLimit&) = delete;
  QuietSizeLimit& operator=(const QuietSizeLimit&) = delete;

 private:
  unsigned long saved_[128 / sizeof(unsigned long)];
  bool blocked_ = false;
};

// Whether `name` is one of the temporary names save_file_at uses beside a file (".{name}.save-"
// and sixteen hex digits): a watcher can leave them out, since the file they become is reported
// under its own name.
bool is_save_temp_name(std::string_view name);

// A fresh temporary name of that form beside `name`, for callers that build an entry (a link,
// say) and rename it over `name`; retry with a new one on EEXIST.
std::string save_temp_name(const std::string& name);

// Writes all of `data` to `fd`; 0 or the errno.
int write_all_fd(int fd, std::string_view data);

}  // namespace base
