// The answer of one tool call, which the turn loop sends back to the model
// as the tool result of that call.
#pragma once

#include <string>
#include <utility>

namespace doskel::app {

struct ToolAnswer {
  std::string text;
  bool is_error = false;
  bool operator==(const ToolAnswer&) const = default;
};

// Short names for the two kinds of answer, for tool code to bring in with
// `using tool_answers::ok; using tool_answers::error;`.
namespace tool_answers {
inline ToolAnswer ok(std::string text) { return {std::move(text), false}; }
inline ToolAnswer error(std::string text) { return {std::move(text), true}; }
}  // namespace tool_answers

}  // namespace doskel::app
