/*
 * Turns the privacy store's revealed values into search patterns and rebuilds the cached automaton
 * when the store's entry count has changed.
 */
#include "core/privacy/known_values.hpp"

#include "base/text/utf8.hpp"
#include "core/privacy/privacy_store.hpp"

namespace doskel::core::privacy {

std::string known_value_search_text(const nlohmann::json& value) {
  std::string text;
  if (value.is_string())
    text = std::string(trim_unicode_space(value.get_ref<const std::string&>()));
  else if (value.is_number())
    text = privacy_value_text(value);
  else
    return {};
  if (utf8_length(text) < 4) return {};
  // Short numbers would match too much ordinary text: "12-34" is dropped at five characters,
  // "123456" is kept.
  const bool numeric = text.find_first_not_of("0123456789-.") == std::string::npos;
  if (numeric && text.size() < 6) return {};
  return text;
}

void refresh_known_values(KnownValuesCache& cache, const PrivacyStore& store) {
  if (cache.built && cache.built_at == store.entries) return;
  std::vector<std::string> texts;
  cache.placeholders.clear();
  for (const auto& [placeholder, value] : store.reveal) {
    std::string text = known_value_search_text(value);
    if (text.empty()) continue;
    texts.push_back(std::move(text));
    // Pushed in step with texts, so a match's pattern index also selects its placeholder; skipped
    // values must enter neither list.
    cache.placeholders.push_back(placeholder);
  }
  cache.automaton = texts.empty() ? nullptr : std::make_unique<KnownValueAutomaton>(texts);
  cache.built_at = store.entries;
  cache.built = true;
}

}  // namespace doskel::core::privacy
