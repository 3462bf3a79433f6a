// The order of a history the commit-graph covers, found only as far as pages ask.
#pragma once

#include <git2.h>

#include <memory>

#include "gitcmd/history.h"

namespace gitcmd::history {

// Null when the repository has no commit-graph with corrected dates, or it does not answer for
// the commits from `start` down to it; the whole walk answers then.
std::shared_ptr<HistoryOrder> lazy_graph_order(git_repository* repo, const git_oid& start, const HistoryOptions& options);

}  // namespace gitcmd::history
