// The two JSON files of the prompts folder: "index.json" (the person's
// prompts and the default) and "<id>.json" (one prompt's parts). Written in
// the common two-space layout with keys in a fixed order; read leniently as
// to layout but strictly as to shape, so a hand-edited file that says one
// thing twice is refused rather than half believed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/prompts/prompt_parts.hpp"

namespace doskel::core::prompts {

struct Custom {
  std::string id;
  std::string name;  // stored trimmed
  bool operator==(const Custom&) const = default;
};

struct Index {
  std::optional<std::string> default_id;
  std::vector<Custom> prompts;  // in the order they were made
  bool operator==(const Index&) const = default;
};

// None when the text is not valid JSON of the index's shape: a doubled key,
// an entry without "id" or "name", a wrong type, or anything after the value.
std::optional<Index> parse_index_json(std::string_view text);
std::string index_json(const Index& index);

// The parts of "<id>.json"; none under the same rules as the index.
std::optional<std::vector<Part>> parse_saved_json(std::string_view text);
std::string saved_json(const std::vector<Part>& parts);

}  // namespace doskel::core::prompts
