#include "app/agent/turn/turn_settings.hpp"

#include <optional>
#include <string>

#include "app/platform/settings/prompts_folder.hpp"
#include "base/text/utf8.hpp"
#include "core/prompts/prompt_folder.hpp"

namespace doskel::app {
namespace {

std::optional<std::string> meta_value(store::Store& store, const std::string& key) {
  auto value = store.meta_get(key);
  if (!value) return std::nullopt;
  return *value;
}

bool default_prompt_is(const std::filesystem::path& folder, std::string_view id) {
  return core::prompts::resolve_default_prompt_id(core::prompts::open_system_prompts(folder)) == id;
}

}  // namespace

bool read_prompt_mode(store::Store& store) {
  const auto value = meta_value(store, "prompt_mode");
  return value && trim_unicode_space(*value) == "auto";
}

bool read_model_tools_review(store::Store& store) { return meta_value(store, "model_tools_review") == "1"; }

bool read_prompt_parts_review(store::Store& store) { return meta_value(store, "prompt_parts_review") == "1"; }

bool default_prompt_is_scholar(const std::filesystem::path& folder) {
  return default_prompt_is(folder, "scholar");
}
bool default_prompt_is_openui(const std::filesystem::path& folder) {
  return default_prompt_is(folder, "openui");
}

bool default_prompt_is_scholar() {
  return core::prompts::resolve_default_prompt_id(system_prompts_folder()) == "scholar";
}
bool default_prompt_is_openui() {
  return core::prompts::resolve_default_prompt_id(system_prompts_folder()) == "openui";
}

}  // namespace doskel::app
