/*
 * Name lists are merged in place by linear search. Positions are plain indexes, from
 * first_positions or from the caller, and the two pickers copy out the entries they point at.
 */
#include "app/agent/turn/turn_lists.hpp"

#include <algorithm>

namespace doskel::app {

void add_names_once(std::vector<std::string>& names, std::span<const std::string> added) {
  // The search also sees names appended earlier in this loop, so a name repeated within `added`
  // goes in once.
  for (const auto& name : added)
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

std::vector<std::size_t> first_positions(std::size_t count, std::size_t limit) {
  // A count of 7 with a limit of 5 gives 0 to 4; a zero gives an empty list.
  std::vector<std::size_t> positions(std::min(count, limit));
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  return positions;
}

std::vector<store::Ranked> ranked_apps_at(std::span<const store::Ranked> ranked,
                                          std::span<const std::size_t> positions) {
  std::vector<store::Ranked> picked;
  picked.reserve(positions.size());
  for (std::size_t at : positions) picked.push_back(ranked[at]);
  return picked;
}

std::vector<std::int64_t> app_ids_at(std::span<const std::int64_t> ids,
                                     std::span<const std::size_t> positions) {
  std::vector<std::int64_t> picked;
  picked.reserve(positions.size());
  for (std::size_t at : positions) picked.push_back(ids[at]);
  return picked;
}

}  // namespace doskel::app
