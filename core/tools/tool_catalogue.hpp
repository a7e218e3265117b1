// The tools the system can offer a model: the built-in ones in their fixed
// offering order and those a turn adds only under conditions. Every call
// answers new records the caller may filter, reorder or extend.
#pragma once

#include <vector>

#include "core/tools/offered_tool.hpp"

namespace doskel::core {

// The 30 built-in tools, `render_ui` first and `run_command` last.
std::vector<ToolSpec> builtin_tool_specs();

ToolSpec render_openui_tool_spec();
ToolSpec set_citations_tool_spec();

// `invites_list`, `invites_show`, `invites_create`, `invites_revoke`,
// `invites_revoke_code`.
std::vector<ToolSpec> invite_tool_specs();

// Offered while the conversation holds apps a request named as references.
ToolSpec read_reference_app_tool_spec();

// `request_tools` then `find_tools`: how a model asks for more tools.
std::vector<ToolSpec> tool_request_specs();

}  // namespace doskel::core
