/*
 * Validates the structure of a commit-graph before its records are read. The chunk table yields
 * offsets checked against the file size; the fan-out table found through it then gives the commit
 * count that the other chunk lengths must match, so the two checks run in that order. A layer
 * above others must also name them in chain order. Wrongly sized corrected-date chunks are dropped
 * without rejecting the graph.
 */
#include "gitcmd/history/commit_graph.h"

#include "gitcmd/repo.h"

namespace gitcmd::history {

bool read_chunk_table(const unsigned char* p, size_t size, GraphChunks& c) {
  if (size < 8 + 12 + GIT_OID_RAWSZ || std::memcmp(p, "CGPH", 4) != 0 || p[4] != 1 || p[5] != 1) return false;
  unsigned chunks = p[6];
  c.base_count = p[7];
  // One entry more than the chunk count, since each chunk ends where the next entry's offset
  // starts: 3 chunks need 8 + 48 + 20 = 76 bytes.
  if (size < 8 + 12 * (size_t(chunks) + 1) + GIT_OID_RAWSZ) return false;
  for (unsigned k = 0; k < chunks; ++k) {
    const unsigned char* entry = p + 8 + 12 * k;
    uint64_t start = be64(entry + 4), end = be64(entry + 16);
    if (start > end || end > size - GIT_OID_RAWSZ) return false;
    GraphChunks::Chunk chunk{start, end - start};
    switch (be32(entry)) {
      case 0x4f494446: c.fanout = chunk; break;  // OIDF
      case 0x4f49444c: c.oids = chunk; break;    // OIDL
      case 0x43444154: c.data = chunk; break;    // CDAT
      case 0x45444745: c.edges = chunk; break;   // EDGE
      case 0x42415345: c.base = chunk; break;    // BASE
      // Corrected commit dates as the git program writes them since its generation data was
      // mended (the older GDAT and GDOV chunks may hold wrong overflow values).
      case 0x47444132: c.gda2 = chunk; break;  // GDA2
      case 0x47444f32: c.gdo2 = chunk; break;  // GDO2
      default: break;
    }
  }
  return c.fanout.at && c.fanout.len == 1024 && c.oids.at && c.data.at;
}

bool check_chunk_sizes(const unsigned char* fanout, GraphChunks& c) {
  // Fan-out counts are cumulative, so the last of the 256, at byte 255 * 4, is the total.
  c.count = be32(fanout + 1020);
  if (!valid_fanout(fanout, c.count) || c.oids.len != uint64_t(c.count) * GIT_OID_RAWSZ ||
      c.data.len != uint64_t(c.count) * kGraphDataSize || c.edges.len % 4 != 0)
    return false;
  if (c.gda2.at && c.gda2.len != uint64_t(c.count) * 4) c.gda2 = {};
  if (c.gdo2.len % 8 != 0) c.gdo2 = {};
  return true;
}

bool bases_match(const unsigned char* ids, uint64_t len, const std::vector<std::string>& bases) {
  // The exact length keeps the loop below inside the chunk.
  if (len != bases.size() * GIT_OID_RAWSZ) return false;
  for (size_t i = 0; i < bases.size(); ++i) {
    git_oid id;
    git_oid_fromraw(&id, ids + i * GIT_OID_RAWSZ);
    if (oid_text(id) != bases[i]) return false;
  }
  return true;
}

std::vector<std::string> graph_chain(const std::string& folder) {
  std::optional<std::string> chain = read_small_file(folder + "commit-graph-chain");
  if (!chain) return {};
  std::string_view text = *chain;
  std::vector<std::string> hashes;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    // Each hash becomes part of a file name, so only lowercase hex passes. One bad line voids the
    // whole chain.
    if (line.size() != GIT_OID_HEXSZ || line.find_first_not_of("0123456789abcdef") != std::string_view::npos) return {};
    hashes.emplace_back(line);
  }
  return hashes;
}

bool commit_graph_enabled(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    clear_git_error();
    return false;
  }
  ConfigPtr cfg(raw);
  // Stays 1 when the key is unset, leaving the graph enabled.
  int value = 1;
  if (git_config_get_bool(&value, cfg.get(), "core.commitgraph") < 0) clear_git_error();
  return value != 0;
}

}  // namespace gitcmd::history
