// The answer of one tool call, which the turn loop sends back to the model
// as the tool result of that call.
#pragma once

#include <string>

namespace doskel::app {

struct ToolAnswer {
  std::string text;
  bool is_error = false;
  bool operator==(const ToolAnswer&) const = default;
};

}  // namespace doskel::app
