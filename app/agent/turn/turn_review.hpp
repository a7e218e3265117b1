// The pieces of the two reviews before a turn that need no waiting: what
// the dialogs are shown and how their answers change the tools and prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/prompts/prompt_sections.hpp"

namespace doskel::app {

// One tool's decision as the clarifier reasoned it.
struct ToolDecisionNote {
  std::string name;
  std::string code;
  std::optional<double> p;
};

// The ids named as doskel.connector("id"), with any of the three quote
// characters, each once in order of first mention.
std::vector<std::string> connector_ids_in_pages(std::span<const std::string> pages);

// "agent://tools-review": `said` is keyed by tool name, so it comes sorted.
nlohmann::json tools_review_payload(std::string_view id, std::uint64_t task,
                                    std::span<const std::string> selected,
                                    std::span<const std::string> unselected,
                                    std::span<const ToolDecisionNote> decisions);

// The answer with its render tool settled and put first. Naming neither
// render tool keeps the one offered before; naming both means the person
// ticked the other one, since the one offered was ticked already.
std::vector<std::string> settle_reviewed_render_tool(std::string_view earlier,
                                                     std::vector<std::string> answer);

// The render tool offered before a review: the first of the two, render_ui
// when neither was.
std::string earlier_render_tool(std::span<const std::string> offered);

struct PartDecisionNote {
  std::string code;
  std::optional<double> p;
};

// "agent://parts-review": one entry per candidate text that starts with a
// heading, `selected` when its title was among the composed sections.
nlohmann::json parts_review_payload(std::string_view id, std::uint64_t task,
                                    std::span<const std::string> texts, std::span<const std::string> sections,
                                    std::span<const std::optional<PartDecisionNote>> decisions);

// The prompt again from the candidate texts: a heading left out takes its
// deeper headings with it, and a text without a heading follows the text
// before it.
core::prompts::ComposedPrompt assemble_reviewed_parts(std::span<const std::string> texts,
                                                      std::span<const std::uint64_t> keep);

}  // namespace doskel::app
