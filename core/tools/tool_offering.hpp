// The steps of building a turn's tool set that more than one caller needs:
// the turn itself and the prompt tests.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/offered_tool.hpp"

namespace doskel::core {

// Leaves exactly one render tool: render_openui when it is wanted and
// listed, else render_ui, appended from the built-in tools when missing.
void keep_one_render_tool(std::vector<ToolSpec>& tools, bool want_openui);

// Without shared folders the six folder tools are removed; true when one was.
bool drop_folder_tools(std::vector<ToolSpec>& tools, std::size_t folder_count);

// render_ui is never turned off.
bool tool_not_turned_off(std::span<const std::string> turned_off, std::string_view name);

// What the turn knows before it asks the clarifier about a tool.
struct ToolQuestionContext {
  std::vector<std::string> tools_used;    // called in the conversation's earlier messages
  std::vector<std::string> tools_wanted;  // settled without a question
};

// The clarifier is asked about every tool except the render tools and the
// ones already used or settled.
bool tool_needs_question(const ToolQuestionContext& context, std::string_view name);

// Walks a turn's full set for the tools it may still grant: not offered,
// not a grant or render tool, not turned off.
struct GrantableToolIterator {
  std::span<const ToolSpec> full_set;
  std::span<const std::string> offered;
  std::span<const std::string> turned_off;
  std::size_t position = 0;
};

std::optional<ToolSpec> next_grantable_tool(GrantableToolIterator& it);

// Every answer of `next_grantable_tool`, in the order of the full set.
std::vector<ToolSpec> grantable_tools(std::span<const ToolSpec> full_set,
                                      std::span<const std::string> offered,
                                      std::span<const std::string> turned_off);

}  // namespace doskel::core
