#include "core/tools/tool_offering.hpp"

#include <algorithm>
#include <array>

#include "core/tools/tool_catalogue.hpp"

namespace doskel::core {
namespace {

constexpr std::array<std::string_view, 6> kFolderTools = {"list_folders", "folder_list",  "folder_search",
                                                          "folder_read",  "folder_write", "folder_delete"};

bool listed(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

void keep_one_render_tool(std::vector<ToolSpec>& tools, bool want_openui) {
  const auto named = [](std::string_view name) {
    return [name](const ToolSpec& tool) { return tool.name == name; };
  };
  const std::string_view keep =
      want_openui && std::ranges::any_of(tools, named("render_openui")) ? "render_openui" : "render_ui";
  std::erase_if(tools, [keep](const ToolSpec& tool) {
    return (tool.name == "render_ui" || tool.name == "render_openui") && tool.name != keep;
  });
  if (std::ranges::any_of(tools, named(keep))) return;
  for (ToolSpec& tool : builtin_tool_specs())
    if (tool.name == "render_ui") {
      tools.push_back(std::move(tool));
      return;
    }
}

bool drop_folder_tools(std::vector<ToolSpec>& tools, std::size_t folder_count) {
  if (folder_count != 0) return false;
  return std::erase_if(tools, [](const ToolSpec& tool) {
           return std::ranges::find(kFolderTools, tool.name) != kFolderTools.end();
         }) > 0;
}

bool tool_not_turned_off(std::span<const std::string> turned_off, std::string_view name) {
  return name == "render_ui" || !listed(turned_off, name);
}

bool tool_needs_question(const ToolQuestionContext& context, std::string_view name) {
  if (name == "render_ui" || name == "render_openui") return false;
  return !listed(context.tools_used, name) && !listed(context.tools_wanted, name);
}

std::optional<ToolSpec> next_grantable_tool(GrantableToolIterator& it) {
  while (it.position < it.full_set.size()) {
    const ToolSpec& tool = it.full_set[it.position++];
    const std::string_view name = tool.name;
    if (listed(it.offered, name) || name == "request_tools" || name == "find_tools" || name == "render_ui" ||
        name == "render_openui")
      continue;
    if (!it.turned_off.empty() && listed(it.turned_off, name)) continue;
    return tool;
  }
  return std::nullopt;
}

std::vector<ToolSpec> grantable_tools(std::span<const ToolSpec> full_set,
                                      std::span<const std::string> offered,
                                      std::span<const std::string> turned_off) {
  GrantableToolIterator it{full_set, offered, turned_off};
  std::vector<ToolSpec> out;
  while (auto tool = next_grantable_tool(it)) out.push_back(std::move(*tool));
  return out;
}

}  // namespace doskel::core
