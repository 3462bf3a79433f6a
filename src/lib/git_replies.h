// Turning the results of git commands into replies of the command table.
#pragma once

#include <string>
#include <vector>

#include "gitcmd/records.h"
#include "lib/commands.h"

namespace norvi::git_replies {

// A record as its JSON object.
template <class T>
base::Result<Json> record(base::Result<T> r) {
  if (!r) return r.err();
  return r->to_json();
}

// A list of records as a JSON array.
template <class T>
base::Result<Json> records(base::Result<std::vector<T>> r) {
  if (!r) return r.err();
  return gitcmd::list_to_json(*r);
}

// A plain value (text, number) as itself.
template <class T>
base::Result<Json> value(base::Result<T> r) {
  if (!r) return r.err();
  return Json(std::move(*r));
}

// Nothing as null.
inline base::Result<Json> none(base::Status s) {
  if (!s) return s.err();
  return Json(nullptr);
}

}  // namespace norvi::git_replies
