/*
 * Compares library apps and stored files for sorting in memory, each as a chain of keys in which a
 * later key counts only when the earlier ones tie. Library apps order by `downloaded` first,
 * whatever the sort; their times, counts and ids are compared with the operands swapped, so the
 * larger value comes first. Both chains end in the id, so the result does not depend on the order
 * of the input.
 */
#include "store/store/records/list_orders.hpp"

#include <string>

#include "base/text/case.hpp"

namespace doskel::store {

std::weak_ordering compare_lowercase(std::string_view a, std::string_view b) {
  std::u32string la = lower_chars(a);
  std::u32string lb = lower_chars(b);
  return la <=> lb;
}

std::weak_ordering compare_apps(const AppSummary& a, const AppSummary& b, std::string_view sort) {
  if (a.downloaded != b.downloaded)
    return a.downloaded ? std::weak_ordering::greater : std::weak_ordering::less;
  std::weak_ordering o = std::weak_ordering::equivalent;
  if (sort == "newest") {
    o = b.created_at <=> a.created_at;
  } else if (sort == "used") {
    // Swapped operands: with use counts 9 for `a` and 5 for `b`, 5 <=> 9 is less, so `a` comes
    // first.
    o = b.use_count <=> a.use_count;
    if (o == 0) o = b.last_used_at <=> a.last_used_at;
  } else if (sort == "name") {
    o = compare_lowercase(a.title, b.title);
  } else {
    o = b.last_used_at <=> a.last_used_at;
  }
  if (o != 0) return o;
  return b.id <=> a.id;
}

std::weak_ordering compare_files(const VFile& a, const VFile& b, std::string_view sort, bool descending) {
  std::string name_a = unicode_lower_lossy(a.name);
  std::string name_b = unicode_lower_lossy(b.name);
  auto bytes = [](std::string_view x, std::string_view y) {
    int c = x.compare(y);
    return c < 0 ? std::weak_ordering::less
                 : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
  };
  std::weak_ordering o = std::weak_ordering::equivalent;
  if (sort == "type") {
    o = bytes(a.mime, b.mime);
  } else if (sort == "size") {
    o = a.size <=> b.size;
  } else if (sort == "folder") {
    // No folder first, then by folder id.
    o = a.folder_id <=> b.folder_id;
  } else if (sort == "modified") {
    // Each side falls back on its own, so an original time may be compared with an update time.
    o = a.original_modified_at.value_or(a.updated_at) <=> b.original_modified_at.value_or(b.updated_at);
  } else {
    o = bytes(name_a, name_b);
  }
  // Flips less and greater; the tie-breaks below stay ascending.
  if (descending) o = 0 <=> o;
  if (o != 0) return o;
  o = bytes(name_a, name_b);
  if (o != 0) return o;
  return a.id <=> b.id;
}

}  // namespace doskel::store
