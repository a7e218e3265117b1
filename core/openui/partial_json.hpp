// Reading a JSON string out of a tool input that is still arriving, so a
// page can be previewed before its call is complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel::core {

struct PartialString {
  std::string text;
  bool complete = false;  // the closing quote was reached
  // The bytes of `json` that `text` was read from: up to the closing quote
  // when complete, else up to the first escape not yet whole. Reading on
  // from there continues the same string.
  std::size_t consumed = 0;
};

// `json` starts just after the string's opening quote. None when an escape
// is invalid; an escape cut off by the end answers what came before it.
std::optional<PartialString> read_partial_json_string(std::string_view json);

}  // namespace doskel::core
