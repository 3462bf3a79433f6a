/*
 * Parses the header lines of a commit's raw text, and reads pack indexes just far enough to count
 * their objects or describe them as a key. The parser accepts one strict form and returns false
 * for the rest, so a caller can turn to the library. The key guards a single process-wide slot,
 * under a mutex, that holds one reading of the packs. It is taken before the scan, so packs that
 * change meanwhile give a different key next time.
 */
#include "gitcmd/history/pack_reader.h"

#include <mutex>

namespace gitcmd::history {

namespace {

bool plain_signature_time(std::string_view line, int64_t& time) {
  if (std::count(line.begin(), line.end(), '<') != 1 || std::count(line.begin(), line.end(), '>') != 1) return false;
  size_t gt = line.find('>');
  if (gt < line.find('<')) return false;
  std::string_view tail = line.substr(gt + 1);  // " 1700000000 +0000"
  if (tail.size() < 1 + 1 + 6 || tail[0] != ' ') return false;
  std::string_view zone = tail.substr(tail.size() - 6);
  if (zone[0] != ' ' || (zone[1] != '+' && zone[1] != '-') ||
      zone.substr(2).find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  // With the 17-character tail shown above, this takes 17 - 7 = 10 digits from position 1, leaving
  // out the first space and the six characters of the zone.
  std::string_view digits = tail.substr(1, tail.size() - 7);
  // Fifteen digits fit an int64_t with room to spare, so the sum below cannot overflow; a negative
  // time fails on its minus sign.
  if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  time = 0;
  for (char c : digits) time = time * 10 + (c - '0');
  return true;
}

}  // namespace

bool parse_plain_commit(std::string_view text, CommitHeader& out) {
  auto line = [&](std::string_view& l) {
    size_t nl = text.find('\n');
    // Text cut off before the newline is refused, so PackCommits::scan_pack can inflate a longer
    // stretch and try again.
    if (nl == std::string_view::npos) return false;
    l = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    return true;
  };
  auto hex_line = [](std::string_view l, std::string_view key, git_oid& id) {
    if (l.size() != key.size() + GIT_OID_HEXSZ || l.substr(0, key.size()) != key) return false;
    std::string_view hex = l.substr(key.size());
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    return git_oid_fromstrn(&id, hex.data(), hex.size()) == 0;
  };
  std::string_view l;
  git_oid id;
  if (!line(l) || !hex_line(l, "tree ", id)) return false;
  out.parents.clear();
  for (;;) {
    if (!line(l)) return false;
    if (l.substr(0, 7) != "parent ") break;
    if (!hex_line(l, "parent ", id)) return false;
    out.parents.push_back(id);
  }
  int64_t ignored = 0;
  if (l.substr(0, 7) != "author " || !plain_signature_time(l, ignored)) return false;
  if (!line(l) || l.substr(0, 10) != "committer " || !plain_signature_time(l, out.time)) return false;
  return true;
}

uint64_t count_pack_objects(const std::string& objects) {
  uint64_t total = 0;
  std::string folder = objects + "pack/";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".idx") != 0) continue;
    int fd = open_regular(folder + name);
    if (fd < 0) continue;
    unsigned char head[8 + 1024];
    // The fan-out table is 256 counts of four bytes after an 8-byte head; the last, at 8 + 1020,
    // is the total. An object present in two packs counts twice.
    if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "\377tOc", 4) == 0)
      total += be32(head + 8 + 1020);
    ::close(fd);
  }
  ::closedir(dir);
  return total;
}

std::string pack_files_key(const std::string& objects) {
  std::string folder = objects + "pack/";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return "";
  std::vector<std::string> parts;
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".idx") != 0) continue;
    struct stat st;
    if (::stat((folder + name).c_str(), &st) != 0) continue;
    parts.push_back(name + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
                    std::to_string(st.st_mtim.tv_nsec));
  }
  ::closedir(dir);
  if (parts.empty()) return "";
  // readdir promises no order; sorting makes the same files yield the same key.
  std::sort(parts.begin(), parts.end());
  std::string key = objects;
  for (const auto& part : parts) key += '\n' + part;
  return key;
}

namespace {

struct KeptPacks {
  std::string key;
  std::shared_ptr<const PackCommits> packs;
};
std::mutex kept_packs_mutex;
KeptPacks kept_packs;

}  // namespace

std::shared_ptr<const PackCommits> kept_pack_reading(const std::string& key) {
  std::lock_guard lock(kept_packs_mutex);
  // An emptied slot has an empty key too, so an empty key is turned away first.
  if (key.empty() || kept_packs.key != key) return nullptr;
  return kept_packs.packs;
}

void keep_pack_reading(const std::string& key, std::shared_ptr<const PackCommits> packs) {
  if (key.empty()) return;
  std::lock_guard lock(kept_packs_mutex);
  // Replacing the slot drops only its own reference: a walk still holding the former reading keeps
  // it alive.
  kept_packs = {key, std::move(packs)};
}

void forget_pack_reading() {
  std::lock_guard lock(kept_packs_mutex);
  kept_packs = {};
}

}  // namespace gitcmd::history
