// Staging, unstaging and discarding single changes of a file, chosen by line ranges of the
// texts the diff view showed. Each command first proves that those texts are still current.
#pragma once

#include <cstdint>
#include <string>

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

// Copies the work-tree hunks touching the selection into the index (old side: the index text,
// new side: the work file). Returns the number of hunks applied.
base::Result<uint32_t> git_stage_lines(const std::string& root, const std::string& path,
                                       const LineSelection& sel, const std::string& expected_old,
                                       const std::string& expected_new);

// Takes the staged hunks touching the selection out of the index (old side: the index text,
// new side: HEAD's text).
base::Result<uint32_t> git_unstage_lines(const std::string& root, const std::string& path,
                                         const LineSelection& sel, const std::string& expected_old,
                                         const std::string& expected_new);

// The worker of both: guards, builds the partial patch and applies it to the index.
base::Result<uint32_t> apply_hunk_range(const std::string& root, const std::string& path,
                                        const LineSelection& sel, const std::string& expected_old,
                                        const std::string& expected_new, bool unstage);

struct RangePatch {
  std::string text;     // a patch holding only the selected hunks, bytes exactly as in the diff
  uint32_t hunks = 0;   // how many hunks it holds
};

// The hunks of `diff` that overlap the selection (on either side) or lie at most one line away
// from it. Each kept hunk's new start is moved back by the line-count change of the hunks left
// out before it, so that it applies where it belongs in the index.
base::Result<RangePatch> build_patch_for_range(git_diff* diff, const LineSelection& sel);

// Replaces work lines start_line..end_line by index lines original_start..original_end; the
// bytes outside that range are kept exactly. The index is not touched.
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

// The work file's bytes for the stale-view guards: "" when missing, the confinement refusal as
// is, "permission denied: {path}" for any other read failure.
base::Result<std::string> read_work_bytes_for_guard(git_repository* repo, const std::string& path);

// True when `bytes`, decoded the way the view received them (invalid UTF-8 as U+FFFD), equal
// `text`; compares in place unless the bytes are not UTF-8.
bool same_text(std::string_view bytes, std::string_view text);

}  // namespace gitcmd
