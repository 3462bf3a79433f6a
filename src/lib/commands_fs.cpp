// Rows of the workspace-file commands: arguments decoded in table order, then one call into
// src/fscmd, whose value is written in the record's key order.
#include "fscmd/copy_move.h"
#include "fscmd/list.h"
#include "fscmd/open.h"
#include "fscmd/read.h"
#include "fscmd/replace.h"
#include "fscmd/search.h"
#include "fscmd/tree.h"
#include "fscmd/write.h"
#include "lib/commands.h"

namespace norvi {

namespace {

using jsonargs::Args;
using webview::CallContext;

base::Result<Json> reply(base::Result<std::string> r) {
  if (!r) return r.err();
  return Json(std::move(*r));
}

base::Result<Json> reply(base::Result<std::vector<std::string>> r) {
  if (!r) return r.err();
  Json out = Json::array();
  for (std::string& s : *r) out.push_back(std::move(s));
  return out;
}

base::Result<Json> reply(base::Status s) {
  if (!s) return s.err();
  return Json(nullptr);
}

Json node_json(const fscmd::FsNode& n) {
  Json j = Json::object();
  j["name"] = n.name;
  j["path"] = n.path;
  j["type"] = n.is_folder ? "folder" : "file";
  if (n.is_folder) {
    Json children = Json::array();
    for (const fscmd::FsNode& c : n.children) children.push_back(node_json(c));
    j["children"] = std::move(children);
  }
  j["ignored"] = n.ignored;
  return j;
}

// The search keys shared by search_files and replace_in_files, replacement aside.
base::Result<fscmd::SearchQuery> query_args(const Args& a, std::string* replacement) {
  fscmd::SearchQuery q;
  BASE_TRY(query, a.text("query"));
  q.query = std::move(query);
  if (replacement) {
    BASE_TRY(r, a.text("replacement"));
    *replacement = std::move(r);
  }
  BASE_TRY(case_sensitive, a.flag("caseSensitive"));
  BASE_TRY(is_regex, a.flag("isRegex"));
  BASE_TRY(include, a.text("include"));
  BASE_TRY(exclude, a.text("exclude"));
  BASE_TRY(include_hidden, a.flag("includeHidden"));
  q.case_sensitive = case_sensitive;
  q.is_regex = is_regex;
  q.include = std::move(include);
  q.exclude = std::move(exclude);
  q.include_hidden = include_hidden;
  return q;
}

base::Result<std::optional<std::vector<fscmd::ReplaceTarget>>> targets_arg(const Args& a) {
  using Targets = std::optional<std::vector<fscmd::ReplaceTarget>>;
  BASE_TRY(raw, a.optional_raw_with_paths("targets"));
  if (!raw) return Targets();
  if (!raw->is_array()) return a.fail("targets", jsonargs::invalid_type(*raw, "a sequence"));
  std::vector<fscmd::ReplaceTarget> out;
  for (const auto& item : *raw) {
    auto record = jsonargs::Record::open(item, "ReplaceTarget", {"path", "line", "column"});
    if (!record) return a.fail("targets", record.error());
    fscmd::ReplaceTarget t;
    for (std::string_view field : {"path", "line", "column"}) {
      auto v = record->require(field);
      if (!v) return a.fail("targets", v.error());
      if (field == "path") {
        auto s = jsonargs::read_path(**v);
        if (!s) return a.fail("targets", s.error());
        t.path = std::move(*s);
      } else {
        auto n = jsonargs::read_unsigned(**v, UINT32_MAX, "u32");
        if (!n) return a.fail("targets", n.error());
        (field == "line" ? t.line : t.column) = static_cast<uint32_t>(*n);
      }
    }
    out.push_back(std::move(t));
  }
  return Targets(std::move(out));
}

// A command of `root` and `path` alone.
template <class R, R (*Fn)(const std::string&, const std::string&)>
base::Result<Json> root_path_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  return reply(Fn(root, path));
}

// A command of `root`, `path` and `content`.
template <base::Status (*Fn)(const std::string&, const std::string&, const std::string&)>
base::Result<Json> root_path_content_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  BASE_TRY(content, a.text("content"));
  return reply(Fn(root, path, content));
}

// A batch of `sources` into `destDir`.
template <base::Result<std::vector<std::string>> (*Fn)(const std::string&, const std::vector<std::string>&,
                                                       const std::string&)>
base::Result<Json> batch_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(sources, a.paths("sources"));
  BASE_TRY(dest_dir, a.path("destDir"));
  return reply(Fn(root, sources, dest_dir));
}

base::Result<Json> read_file_range_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  BASE_TRY(start, a.u32("start"));
  BASE_TRY(end, a.u32("end"));
  return reply(fscmd::read_file_range(root, path, start, end));
}

base::Result<Json> read_file_tree_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(include_hidden, a.flag("includeHidden"));
  // With `countLeftOut` the page learns how much the 20,000-entry cap kept out, so it can say
  // so: {"nodes": [...], "leftOut": n, "listLeftOut": l, "notEntered": f}, n being 20,001 for
  // "more than 20,000"; l is the part of n the file list and search miss too (the rest are
  // ignored entries), f the folders the walk could not enter (each counted in l). Without it
  // the reply is the plain list.
  BASE_TRY(count, a.optional_flag("countLeftOut"));
  std::size_t left_out = 0, list_left_out = 0, not_entered = 0;
  BASE_TRY(nodes, fscmd::read_file_tree(root, include_hidden, count ? &left_out : nullptr, &list_left_out, &not_entered));
  Json out = Json::array();
  for (const fscmd::FsNode& n : nodes) out.push_back(node_json(n));
  if (!count) return out;
  Json reply = Json::object();
  reply["nodes"] = std::move(out);
  reply["leftOut"] = left_out;
  reply["listLeftOut"] = list_left_out;
  reply["notEntered"] = not_entered;
  return reply;
}

base::Result<Json> list_files_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(include_hidden, a.flag("includeHidden"));
  // With `countLeftOut`, as for the tree: {"files": [...], "leftOut": n, "notEntered": f}.
  BASE_TRY(count, a.optional_flag("countLeftOut"));
  std::size_t left_out = 0, not_entered = 0;
  BASE_TRY(files, fscmd::list_files(root, include_hidden, count ? &left_out : nullptr, &not_entered));
  if (!count) return Json(std::move(files));
  Json reply = Json::object();
  reply["files"] = std::move(files);
  reply["leftOut"] = left_out;
  reply["notEntered"] = not_entered;
  return reply;
}

base::Result<Json> list_dir_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  return reply(fscmd::list_dir(root, path));
}

base::Result<Json> write_file_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(path, a.path("path"));
  BASE_TRY(content, a.text("content"));
  // Front-end flows that create files send createNew so they can never truncate one.
  BASE_TRY(create_new, a.optional_flag("createNew"));
  return reply(fscmd::write_file(root, path, content, create_new));
}

base::Result<Json> rename_file_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(from, a.path("from"));
  BASE_TRY(to, a.path("to"));
  return reply(fscmd::rename_file(root, from, to));
}

base::Result<Json> copy_entry_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(from, a.path("from"));
  BASE_TRY(to_dir, a.path("toDir"));
  return reply(fscmd::copy_entry(root, from, to_dir));
}

base::Result<Json> search_files_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  BASE_TRY(q, query_args(a, nullptr));
  // With `countLeftOut`, {"matches": [...], "leftOut": n, "notEntered": f, "cut": bool}: what
  // the walk could not cover, as for the tree, and whether hits were left out to keep the reply
  // within its size.
  BASE_TRY(count, a.optional_flag("countLeftOut"));
  fscmd::SearchReport report;
  BASE_TRY(matches, fscmd::search_files(root, q, count ? &report : nullptr));
  Json out = Json::array();
  for (const fscmd::SearchMatch& m : matches) {
    Json j = Json::object();
    j["path"] = m.path;
    j["line"] = m.line;
    j["column"] = m.column;
    j["length"] = m.length;
    j["lineText"] = m.line_text;
    j["textStart"] = m.text_start;
    j["cutAfter"] = m.cut_after;
    out.push_back(std::move(j));
  }
  if (!count) return out;
  Json reply = Json::object();
  reply["matches"] = std::move(out);
  reply["leftOut"] = report.left_out;
  reply["notEntered"] = report.not_entered;
  reply["cut"] = report.cut;
  return reply;
}

base::Result<Json> replace_in_files_cmd(const Args& a, CallContext&) {
  BASE_TRY(root, a.path("root"));
  std::string replacement;
  BASE_TRY(q, query_args(a, &replacement));
  BASE_TRY(targets, targets_arg(a));
  BASE_TRY(summaries, fscmd::replace_in_files(root, q, replacement, targets));
  Json out = Json::array();
  for (const fscmd::ReplaceSummary& s : summaries) {
    Json j = Json::object();
    j["path"] = s.path;
    j["count"] = s.count;
    if (!s.error.empty()) j["error"] = s.error;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

std::vector<CommandRow> fs_command_rows() {
  return {
      {"read_file", root_path_cmd<base::Result<std::string>, fscmd::read_file>},
      {"read_file_range", read_file_range_cmd},
      {"read_file_binary", root_path_cmd<base::Result<std::string>, fscmd::read_file_binary>},
      {"read_file_tree", read_file_tree_cmd},
      {"list_files", list_files_cmd},
      {"list_dir", list_dir_cmd},
      {"write_file", write_file_cmd},
      {"write_file_atomic", root_path_content_cmd<fscmd::write_file_atomic>},
      {"append_file", root_path_content_cmd<fscmd::append_file>},
      {"create_dir", root_path_cmd<base::Status, fscmd::create_dir>},
      {"delete_file", root_path_cmd<base::Status, fscmd::delete_file>},
      {"rename_file", rename_file_cmd},
      {"open_in_browser", root_path_cmd<base::Status, fscmd::open_in_browser>},
      {"copy_entry", copy_entry_cmd},
      {"move_entries", batch_cmd<fscmd::move_entries>},
      {"import_entries", batch_cmd<fscmd::import_entries>},
      {"search_files", search_files_cmd},
      {"replace_in_files", replace_in_files_cmd},
  };
}

}  // namespace norvi
