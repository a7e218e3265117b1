// The in-memory orders of lists: library apps, stored files and gallery
// apps, all comparing texts by their characters' lower-case mappings.
#pragma once

#include <compare>
#include <string_view>

#include "store/store/records/apps.hpp"
#include "store/store/records/files.hpp"

namespace doskel::store {

// Library apps sorted in memory: apps made here first, then by `sort`
// ("newest", "used", "name", anything else: last use), then highest id.
std::weak_ordering compare_apps(const AppSummary& a, const AppSummary& b, std::string_view sort);

// Stored files: by `sort` ("type", "size", "folder", "modified", anything
// else: lower-cased name), `descending` reversing that first key only; then
// lower-cased name, then id.
std::weak_ordering compare_files(const VFile& a, const VFile& b, std::string_view sort, bool descending);

// Texts compared character by character after each character's lower-case
// mapping, by code point; a prefix comes first.
std::weak_ordering compare_lowercase(std::string_view a, std::string_view b);

// Gallery apps sorted in memory. `P` has the fields id (int64), owner and
// title (text), updated (int64), rating (double) and ratings (int64).
template <class P>
std::weak_ordering compare_public_apps(const P& a, const P& b, std::string_view sort) {
  auto rating = [](double x, double y) {
    auto o = std::strong_order(x, y);
    return o == 0 ? std::weak_ordering::equivalent
                  : (o < 0 ? std::weak_ordering::less : std::weak_ordering::greater);
  };
  std::weak_ordering first = std::weak_ordering::equivalent;
  if (sort == "name") {
    first = compare_lowercase(a.title, b.title);
  } else if (sort == "ratings") {
    first = b.ratings <=> a.ratings;
    if (first == 0) first = rating(b.rating, a.rating);
  } else if (sort == "rating") {
    first = rating(b.rating, a.rating);
    if (first == 0) first = b.ratings <=> a.ratings;
    if (first == 0) first = b.updated <=> a.updated;
  } else {
    first = b.updated <=> a.updated;
  }
  if (first != 0) return first;
  auto owner = std::string_view(a.owner).compare(std::string_view(b.owner));
  if (owner != 0) return owner < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.id <=> b.id;
}

}  // namespace doskel::store
