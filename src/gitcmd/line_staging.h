// Staging, unstaging and discarding single changes of a file, chosen by line ranges of the
// texts the diff view showed. Each command first proves that those texts are still current.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "gitcmd/repo.h"

namespace gitcmd {

// 1-based inclusive line ranges on the old and new side; an empty range is an end one below
// its start.
struct LineSelection {
  uint64_t old_start = 0;
  uint64_t old_end = 0;
  uint64_t new_start = 0;
  uint64_t new_end = 0;
};

// Copies exactly the selected work lines into the index in place of the selected index lines
// (old side: the index text, new side: the work file); neighbouring changes stay unstaged.
// Returns the number of git hunks (three lines of context) that the staged change makes.
base::Result<uint32_t> git_stage_lines(const std::string& root, const std::string& path,
                                       const LineSelection& sel, const std::string& expected_old,
                                       const std::string& expected_new);

// Puts HEAD's selected lines back in place of the selected index lines (old side: the index
// text, new side: HEAD's text).
base::Result<uint32_t> git_unstage_lines(const std::string& root, const std::string& path,
                                         const LineSelection& sel, const std::string& expected_old,
                                         const std::string& expected_new);

// The worker of both: the stale-view guards, then the splice written to the index.
base::Result<uint32_t> apply_hunk_range(const std::string& root, const std::string& path,
                                        const LineSelection& sel, const std::string& expected_old,
                                        const std::string& expected_new, bool unstage);

// Replaces work lines start_line..end_line by index lines original_start..original_end; the
// bytes outside that range are kept exactly. The index is not touched.
// For tests: runs `hook` in "Stage change" right after the work file was read, the moment a
// save by another program lands unseen; an empty function removes it.
void set_after_work_read_for_tests(std::function<void()> hook);

struct DiscardRequest {
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  uint64_t original_start_line = 0;
  uint64_t original_end_line = 0;
};
base::Status git_discard_lines(const std::string& root, const std::string& path,
                               const DiscardRequest& req, const std::string& work_content,
                               const std::string& base_content);

}  // namespace gitcmd

namespace gitcmd {

// The work entry's text for the stale-view guards, as the diff view got it: a link's target, a
// filtered file in its cleaned form, "" when missing; the confinement refusal as is,
// "permission denied: {path}" for any other read failure.
struct GuardBytes {
  std::string bytes;
  std::string raw;  // a filtered file's own bytes on disk (empty unless a driver cleaned it)
  bool exists = false;
  bool link = false;
};
base::Result<GuardBytes> read_work_for_guard(git_repository* repo, const std::string& path);

// The refusal of a line action on a path where a named pipe, socket or device stands.
std::string not_a_file_refusal(const std::string& path);

// True when `bytes`, decoded the way the view received them (invalid UTF-8 as U+FFFD), equal
// `text`; compares in place unless the bytes are not UTF-8.
bool same_text(std::string_view bytes, std::string_view text);

// Lines that keep their "\n" (and any "\r" before it); a last piece without one is a line too.
std::vector<std::string_view> split_lines(std::string_view s);

// A text's lines as the diff view numbers them: "\r\n", "\r" and "\n" each end a line, and the
// text after the last break is a line too, so a final break is followed by an empty last line
// and an empty text is one empty line. `brk` is the break that ends the line ("" for the last).
struct ViewLine {
  std::string_view text;
  std::string_view brk;
};
std::vector<ViewLine> view_lines(std::string_view s);

// `old_text` with its lines old_start..old_end (view numbering) replaced by lines
// new_start..new_end of `source`; every line keeps the break it had, the last line of the
// result has none, and a line that gains a successor gets the break its neighbours had in the
// text they came from. nullopt when a range lies outside its text or a start is 0.
std::optional<std::string> splice_view_lines(std::string_view old_text, std::string_view source,
                                             const LineSelection& sel);

// The stage-0 index bytes of `path`, read the way the diff view reads them: nothing when the
// entry is absent or the library calls it binary. The blob is held, not copied.
struct IndexBytes {
  BlobPtr blob;
  std::string_view bytes;
};
base::Result<IndexBytes> index_bytes(git_repository* repo, const std::string& path);

}  // namespace gitcmd
