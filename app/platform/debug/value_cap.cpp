#include "app/platform/debug/value_cap.hpp"

#include <string>

namespace doskel::app {
namespace {

void cap_text(std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  const std::size_t whole = text.size();
  std::size_t end = max_bytes;
  // Back to the start of a character, so the kept part stays UTF-8.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += " … [cut: " + std::to_string(whole) + " bytes in all]";
}

}  // namespace

void cap_recorded_texts(nlohmann::json& value, std::size_t max_bytes) {
  if (value.is_string()) {
    cap_text(value.get_ref<std::string&>(), max_bytes);
  } else if (value.is_object() || value.is_array()) {
    for (auto& item : value) cap_recorded_texts(item, max_bytes);
  }
}

}  // namespace doskel::app
