#include "core/privacy/known_values.hpp"

#include "base/text/utf8.hpp"
#include "core/privacy/privacy_store.hpp"

namespace doskel::core::privacy {
namespace {

// Into `text`; false when the value is not searched.
bool known_value_search_text(const nlohmann::json& value, std::string& text) {
  if (value.is_string())
    text.assign(trim_unicode_space(value.get_ref<const std::string&>()));
  else if (value.is_number())
    text = privacy_value_text(value);
  else
    return false;
  if (utf8_length(text) < 4) return false;
  const bool numeric = text.find_first_not_of("0123456789-.") == std::string::npos;
  return !numeric || text.size() >= 6;
}

}  // namespace

std::string known_value_search_text(const nlohmann::json& value) {
  std::string text;
  return known_value_search_text(value, text) ? text : std::string();
}

void refresh_known_values(KnownValuesCache& cache, const PrivacyStore& store) {
  if (cache.built && cache.built_at == store.entries) return;
  // Assigning into the strings and lists of the last build reuses their
  // memory: a store that gains a value or two is rebuilt before the next
  // scrub, and fresh pages cost more than the building itself.
  std::size_t count = 0;
  for (const auto& [placeholder, value] : store.reveal) {
    if (!known_value_search_text(
            value, count < cache.texts.size() ? cache.texts[count] : cache.texts.emplace_back()))
      continue;
    if (count < cache.placeholders.size())
      cache.placeholders[count].assign(placeholder);
    else
      cache.placeholders.push_back(placeholder);
    ++count;
  }
  cache.texts.resize(count);
  cache.placeholders.resize(count);
  if (count == 0)
    cache.automaton.reset();
  else if (cache.automaton)
    cache.automaton->rebuild(cache.texts);
  else
    cache.automaton = std::make_unique<KnownValueAutomaton>(cache.texts);
  cache.built_at = store.entries;
  cache.built = true;
}

}  // namespace doskel::core::privacy
