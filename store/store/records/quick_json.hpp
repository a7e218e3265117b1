// A quick reader for well-formed JSON text, for answers of the account
// server, which can be large lists. It reads in one pass without the general
// parser's bookkeeping for error messages, and builds each object and array
// once, at its full size. It gives the same value as parse_answer (number
// kinds, key order, a repeated key kept twice), or none when anything is out
// of the ordinary: a parse error, a byte-order mark, nesting past the limit,
// an integer outside 64 bits or a real outside the double's range. Then the
// general parser reads the text and says what is wrong. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace doskel::store {

std::optional<nlohmann::ordered_json> read_json_quickly(std::string_view text, std::size_t depth_limit);

}  // namespace doskel::store
