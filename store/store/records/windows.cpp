/*
 * Reads and writes windows through their Shape tables, except for tiling nodes, whose two JSON
 * forms, a bare number and an object, are told apart by hand.
 */
#include "store/store/records/windows.hpp"

#include "base/try.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::store {

Result<Node> read_node(const ojson& v) {
  std::uint64_t leaf = 0;
  if (read_scalar(v, leaf).empty()) return Node::leaf(leaf);
  if (v.is_object()) {
    if (auto split = read_record<Node>(v)) {
      // The Shape has no field for is_leaf, which defaults to true; left so, a split would be
      // written back as the number 0.
      split->is_leaf = false;
      return split;
    }
  }
  // Also replaces the more exact error of a split that failed to read.
  return std::unexpected(std::string("data did not match any variant of untagged enum Node"));
}

Result<Window> read_window(const ojson& v) { return read_record<Window>(v); }
Result<Windows> read_windows(const ojson& v) { return read_record<Windows>(v); }
Result<CachedApp> read_cached_app(const ojson& v) { return read_record<CachedApp>(v); }

Result<CachedApp> read_cached_app_text(std::string_view text) {
  TRY(value, parse_without_duplicate_keys(text));
  return read_cached_app(value);
}

ojson to_json(const Node& v) {
  if (v.is_leaf) return ojson(v.window);
  return write_record(v);
}

ojson to_json(const Window& v) { return write_record(v); }
ojson to_json(const Windows& v) { return write_record(v); }
ojson to_json(const CachedApp& v) { return write_record(v); }

}  // namespace doskel::store
