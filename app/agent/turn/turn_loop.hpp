// The model's steps of a turn: each fitted to the context window and
// streamed, its tool calls run, until a reply without tool calls ends the
// turn with "agent://done".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/tools/offered_tool.hpp"

namespace doskel::app {

struct TurnState;

// What the tools step settled, read while the steps run: the caller keeps
// both alive until run_turn_steps returns. The rest comes from the turn: a
// /stats request shows its page but keeps nothing in the library, and the
// turn's stop cancels a model call.
struct TurnLoopInput {
  std::string_view system_prompt;
  // Every tool sent to the model; the turn's grants are sent besides them.
  std::span<const core::ToolSpec> tools;
  std::uint32_t max_steps = 30;
};

// Appends the user message to the turn's conversation and runs the steps.
// Answers success, or the failure text for the person.
Result<void> run_turn_steps(TurnState& turn, const TurnLoopInput& input, core::llm::ChatMessage user_message);

inline constexpr std::string_view kTooManySteps = "Stopped after too many steps.";
inline constexpr std::string_view kOutputLimitNote =
    "\n\n(The response hit the output limit and was cut short.)";

}  // namespace doskel::app
