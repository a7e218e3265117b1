// The automatic composition of a turn's prompt and tools: one clarifier
// request asks about every part and tool the situation does not decide, and
// each gets a code and a reason in words. Without an answer the usual
// prompt and tools are kept.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/prompts/prompt_sections.hpp"
#include "core/tools/offered_tool.hpp"

namespace doskel::core {

namespace llm {
class HttpClient;
}
class Clarifier;

struct ComposeContext {
  std::string request;
  std::string language;
  std::vector<std::string> earlier_requests;  // oldest first
  std::vector<std::string> tools_used;
  std::vector<std::string> tools_wanted;
  std::vector<std::string> tools_outside_usual;
  std::vector<bool> in_usual_prompt;  // one per candidate part; missing entries count as true
  bool multiple_windows = false;
};

struct ComposeDecision {
  std::string name;
  std::string code;
  std::string why;
  bool kept = false;
  bool answered = false;
  double p = 0;
  bool operator==(const ComposeDecision&) const = default;
};

struct CompositionOutcome {
  std::string text;
  std::vector<std::string> sections;
  std::vector<std::string> left_out_tools;
  std::vector<bool> kept_flags;  // each part's own decision, before nesting
  std::vector<ComposeDecision> tool_decisions;
  std::vector<std::optional<ComposeDecision>> part_decisions;  // none for a part without a heading
  nlohmann::ordered_json decisions;                            // the "compose" event
};

// Whitespace runs made single spaces; more than 300 characters cut to 300
// followed by "…".
std::string shorten_text(std::string_view text);

// The render tool and its reason when the situation alone decides it.
std::optional<std::pair<std::string, std::string>> render_tool_reason(std::span<const ToolSpec> offered,
                                                                      const ComposeContext& context);

// Never fails: no clarifier, an open breaker, a failure or an unreadable
// answer all compose the usual prompt and tools. A stop of `stop` (the turn
// was cancelled) drops the pending clarifier request.
CompositionOutcome compose_prompt_with_clarifier(std::chrono::milliseconds timeout, Clarifier* handle,
                                                 llm::HttpClient& client, std::span<const std::string> texts,
                                                 std::span<const ToolSpec> offered,
                                                 const ComposeContext& context, std::stop_token stop = {});

// The composition again after the person's tool review changed the render
// tool: the parts that guide a render tool follow `render_tool`.
prompts::ComposedPrompt assemble_prompt_by_decisions(std::span<const std::string> texts,
                                                     const std::vector<bool>& kept_flags,
                                                     std::string_view render_tool);

}  // namespace doskel::core
