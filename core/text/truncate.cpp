#include "core/text/truncate.hpp"

namespace doskel::core {

std::string truncate_with_note(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Never split a multi-byte character: step back over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "\n…[truncated " + std::to_string(text.size() - cut) + " bytes]";
  return out;
}

}  // namespace doskel::core
