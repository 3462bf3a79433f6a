#include "tools/tools.h"

namespace tools {

std::string truncate_for_llm(std::string_view text, uint64_t budget) {
  if (text.size() <= budget) return std::string(text);
  std::size_t cut = static_cast<std::size_t>(budget);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\n\n... (truncated, " + std::to_string(text.size() - cut) +
         " more bytes omitted for context budget)";
}

}  // namespace tools
