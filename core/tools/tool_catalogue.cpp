// The tools as the model reads them. Descriptions and schemas are the
// contract with the executors and the prompt blocks; they live as data files
// under core/data/tools/ (compiled in), read once and turned into new
// records on each call.
#include "core/tools/tool_catalogue.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string_view>

#include "embedded/tool_texts.hpp"

namespace doskel::core {
namespace {

std::string_view tool_data_file(const std::string& file) {
  for (const auto& text : tool_data::embedded::embedded_texts())
    if (text.name == file) return text.text;
  // The files are compiled in: a name without its files is a build fault.
  throw std::logic_error("tool catalogue: no file " + file);
}

ToolSpec tool_from_files(const std::string& name, bool eager_input) {
  std::string_view description = tool_data_file(name + ".md");
  // Text files end with a line break the model never read.
  if (description.ends_with('\n')) description.remove_suffix(1);
  return ToolSpec{nlohmann::json::parse(tool_data_file(name + ".json")), name, std::string(description),
                  eager_input};
}

// Each offering of offering.json with its tools in order.
const std::map<std::string, std::vector<ToolSpec>, std::less<>>& offerings() {
  static const auto read = [] {
    const auto offering = nlohmann::json::parse(tool_data_file("offering.json"));
    const auto eager = offering.at("eager_input").get<std::vector<std::string>>();
    std::map<std::string, std::vector<ToolSpec>, std::less<>> groups;
    for (const auto& [group, names] : offering.items()) {
      if (group == "eager_input") continue;
      for (const auto& name : names.get<std::vector<std::string>>())
        groups[group].push_back(tool_from_files(name, std::ranges::find(eager, name) != eager.end()));
    }
    return groups;
  }();
  return read;
}

std::vector<ToolSpec> specs_of(std::string_view group) {
  const auto found = offerings().find(group);
  if (found == offerings().end()) throw std::logic_error("tool catalogue: no offering " + std::string(group));
  return found->second;
}

ToolSpec spec_of(std::string_view group) { return specs_of(group).front(); }

}  // namespace

std::vector<ToolSpec> builtin_tool_specs() { return specs_of("builtin"); }

ToolSpec render_openui_tool_spec() { return spec_of("render_openui"); }

ToolSpec set_citations_tool_spec() { return spec_of("citations"); }

std::vector<ToolSpec> invite_tool_specs() { return specs_of("invites"); }

ToolSpec read_reference_app_tool_spec() { return spec_of("reference_app"); }

std::vector<ToolSpec> tool_request_specs() { return specs_of("tool_requests"); }

}  // namespace doskel::core
