// The shared-collections declaration a page carries: a script element with
// the id "doskel-shared" holding one JSON object from collection names to
// their declarations. The page is searched as text; only the block is read,
// strictly (a repeated or unknown field is a fault with its line and
// column), then every rule is checked. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace doskel::core::publishing {

// One collection as the page declares it; a field left out or null is none
// and takes its default when the declaration is checked.
struct Declared {
  std::optional<std::string> write;  // "owner", "visitors", "members"
  std::optional<std::string> read;   // "public", "private", "members"
  std::optional<std::uint32_t> per_visitor;
  std::optional<std::uint32_t> max;
  bool operator==(const Declared&) const = default;
};

inline constexpr std::size_t kMaxSharedCollections = 10;
inline constexpr std::uint32_t kMaxPerVisitor = 100;
inline constexpr std::uint32_t kMaxCollectionRecords = 2000;

// None when the page (or the page behind an app file's header) has no
// block; {"collections": {name: {write, read, perVisitor, max}}} with every
// field filled, names in byte order; or {"error": text} for a faulty block.
std::optional<nlohmann::ordered_json> parse_shared_collections(std::string_view text);

}  // namespace doskel::core::publishing
