// The scrubber's cache of the store's known values: one automaton over the
// real values' texts, brought up to date only when the store has gained
// placeholders since: by adding their values when the store only gained
// new ones, else by building it again. Lives in the privacy slot, used under
// its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/privacy/known_value_automaton.hpp"

namespace doskel::core::privacy {

struct PrivacyStore;

struct KnownValuesCache {
  bool built = false;
  std::uint64_t built_at = 0;                      // the store's entry counter when built
  std::uint64_t built_for = 0;                     // the store's serial
  std::size_t added_at = 0;                        // how many of the store's added placeholders are in
  std::unique_ptr<KnownValueAutomaton> automaton;  // none: no value long enough
  std::vector<std::string> placeholders;           // one per pattern
  // The patterns, kept so a rebuild writes into the strings already there.
  std::vector<std::string> texts;
  // The last scrub's matches, kept so the next one fills the same memory.
  std::vector<AutomatonMatch> matches;
};

// The text a known value is searched by, or empty when it is not searched:
// a string trimmed, a number's JSON text; shorter than 4 characters, or
// under 6 bytes of only digits, "-" and ".", are too common to replace.
std::string known_value_search_text(const nlohmann::json& value);

// Rebuilds the cache when it is stale for this store.
void refresh_known_values(KnownValuesCache& cache, const PrivacyStore& store);

}  // namespace doskel::core::privacy
