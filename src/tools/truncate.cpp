/*
 * Caps tool output at a byte budget; the whole-text form passes its own size to the prefix form,
 * so both share one cut and one note.
 */
#include "tools/tools.h"

#include <algorithm>

namespace tools {

std::string truncate_for_llm(std::string_view text, uint64_t budget) {
  return truncate_prefix_for_llm(text, text.size(), budget);
}

std::string truncate_prefix_for_llm(std::string_view prefix, uint64_t full_size, uint64_t budget) {
  if (full_size <= budget) return std::string(prefix);
  std::size_t cut = static_cast<std::size_t>(std::min<uint64_t>(budget, prefix.size()));
  while (cut > 0 && cut < prefix.size() && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80) --cut;
  // Counted from the full size: 25 bytes cut at 10 report 15.
  return std::string(prefix.substr(0, cut)) + "\n\n... (truncated, " + std::to_string(full_size - cut) +
         " more bytes omitted for context budget)";
}

}  // namespace tools
