// Small list steps of a turn: growing the lists of offered and granted tool
// names, and picking the saved apps the fit check considers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "store/store/records/apps.hpp"

namespace doskel::app {

// Appends, in order, each name the list does not hold yet.
void add_names_once(std::vector<std::string>& names, std::span<const std::string> added);

// 0, 1, … up to the smaller of `count` and `limit`, exclusive.
std::vector<std::size_t> first_positions(std::size_t count, std::size_t limit);

// The entries at `positions`, in the order of the positions; every position
// lies within the list.
std::vector<store::Ranked> ranked_apps_at(std::span<const store::Ranked> ranked,
                                          std::span<const std::size_t> positions);
std::vector<std::int64_t> app_ids_at(std::span<const std::int64_t> ids,
                                     std::span<const std::size_t> positions);

}  // namespace doskel::app
