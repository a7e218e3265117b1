#include "core/tools/tool_names.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"

namespace doskel::core {

std::vector<std::string> normalize_tool_names(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    const std::string_view trimmed = trim_unicode_space(name);
    if (trimmed.empty() || trimmed == "render_ui") continue;
    out.emplace_back(trimmed);
  }
  std::ranges::sort(out);
  // The iterator form: clang 15, which the fuzz build uses, cannot build
  // the subrange that std::ranges::unique answers with libstdc++ 12.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string write_string_list_json(std::span<const std::string> texts) {
  try {
    return nlohmann::json(std::vector<std::string>(texts.begin(), texts.end())).dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

std::string model_tools_off_json(std::span<const std::string> names) {
  return write_string_list_json(normalize_tool_names(names));
}

}  // namespace doskel::core
