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
  const bool same_store = cache.built && cache.built_for == store.serial;
  if (same_store && cache.built_at == store.entries) return;
  const auto keep = [&cache](std::size_t count, std::string_view placeholder) {
    if (count < cache.placeholders.size())
      cache.placeholders[count].assign(placeholder);
    else
      cache.placeholders.emplace_back(placeholder);
  };
  std::size_t count = 0;
  // Each entry counted since was a placeholder new to the store: the values
  // already in stay as they are, and only the new ones are looked at.
  const bool only_added = same_store && store.entries - cache.built_at == store.added.size() - cache.added_at;
  if (only_added) {
    count = cache.texts.size();
    for (std::size_t i = cache.added_at; i < store.added.size(); ++i) {
      const auto& [placeholder, value] = *store.added[i];
      if (!known_value_search_text(value, cache.texts.emplace_back())) {
        cache.texts.pop_back();
        continue;
      }
      keep(count++, placeholder);
    }
  } else {
    // Assigning into the strings and lists of the last build reuses their
    // memory: fresh pages cost more than the building itself.
    for (const auto& [placeholder, value] : store.reveal) {
      if (!known_value_search_text(
              value, count < cache.texts.size() ? cache.texts[count] : cache.texts.emplace_back()))
        continue;
      keep(count++, placeholder);
    }
  }
  cache.texts.resize(count);
  cache.placeholders.resize(count);
  if (count == 0)
    cache.automaton.reset();
  else if (!cache.automaton)
    cache.automaton = std::make_unique<KnownValueAutomaton>(cache.texts);
  else if (only_added)
    cache.automaton->add(cache.texts);
  else
    cache.automaton->rebuild(cache.texts);
  cache.built_at = store.entries;
  cache.built_for = store.serial;
  cache.added_at = store.added.size();
  cache.built = true;
}

}  // namespace doskel::core::privacy
