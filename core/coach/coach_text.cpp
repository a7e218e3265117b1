/*
 * Turns a language code into a list of languages to try and looks texts up along it. The list is
 * built from a fixed set of known codes, and the lookup moves on to the next language at each
 * level that is missing: language, table or key.
 */
#include "core/coach/coach_text.hpp"

#include <algorithm>

#include "base/text/ascii.hpp"

namespace doskel::core {

std::vector<std::string> coach_languages(std::string_view code) {
  while (!code.empty() && json_is_space(code.front())) code.remove_prefix(1);
  while (!code.empty() && json_is_space(code.back())) code.remove_suffix(1);
  std::string normal(code);
  for (char& c : normal) {
    c = ascii_lower(c);
    if (c == '_') c = '-';
  }
  // Without a hyphen, find gives npos and the base is the whole code; the duplicate check below
  // then drops it. "de_AT" gives "de-at", which has no file, then "de" and "en".
  const std::string base = normal.substr(0, normal.find('-'));
  std::vector<std::string> out;
  for (const std::string& candidate : {normal, base, std::string("en")}) {
    const bool has_file =
        std::find(kCoachLanguages.begin(), kCoachLanguages.end(), candidate) != kCoachLanguages.end();
    if (has_file && std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
  }
  return out;
}

std::string coach_text(const CoachData& data, const std::vector<std::string>& languages,
                       std::string_view table, std::string_view key) {
  for (const auto& code : languages) {
    const auto language = data.languages.find(code);
    if (language == data.languages.end()) continue;
    const auto texts = language->second.find(table);
    if (texts == language->second.end()) continue;
    const auto text = texts->second.texts.find(key);
    if (text != texts->second.texts.end()) return text->second;
  }
  return std::string(key);
}

std::string coach_text(const std::vector<std::string>& languages, std::string_view table,
                       std::string_view key) {
  return coach_text(coach_data(), languages, table, key);
}

}  // namespace doskel::core
