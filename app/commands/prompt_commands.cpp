#include "app/commands/prompt_commands.hpp"

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "app/agent/prompt_settings.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/platform/settings/prompts_folder.hpp"
#include "app/state/app_state.hpp"
#include "app/state/model_login.hpp"
#include "base/try.hpp"
#include "core/connectors/connector.hpp"
#include "core/prompts/block_catalogue.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/connectors_section.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "core/prompts/prompt_sections.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::app {

namespace prompts = core::prompts;

// The `parts` argument of set_prompt_parts: an array of objects of the
// `Part` form, "block" and "text" each optional, a text or null; other keys
// are ignored. A wrong type anywhere refuses the whole argument. (A key
// given twice cannot reach here: the bridge hands over a page's object, and
// an object holds each key once.)
namespace args_detail {

template <>
struct Reader<std::vector<prompts::Part>> {
  static Result<std::optional<std::string>> text_member(const nlohmann::json& part, const char* key,
                                                        std::size_t number) {
    const auto found = part.find(key);
    if (found == part.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string())
      return fail("part " + std::to_string(number) + ", `" + key +
                  "`: " + wrong_type(*found, "a string or null"));
    return std::optional<std::string>(found->get<std::string>());
  }

  static Result<std::vector<prompts::Part>> read(const nlohmann::json& v) {
    if (!v.is_array()) return fail(wrong_type(v, "an array of prompt parts"));
    std::vector<prompts::Part> parts;
    parts.reserve(v.size());
    std::size_t number = 0;
    for (const auto& item : v) {
      ++number;
      if (!item.is_object())
        return fail("part " + std::to_string(number) + ": " +
                    wrong_type(item, "a prompt part {\"block\", \"text\"}"));
      TRY(block, text_member(item, "block", number));
      TRY(text, text_member(item, "text", number));
      parts.push_back(prompts::Part{std::move(block), std::move(text)});
    }
    return parts;
  }
};

}  // namespace args_detail

namespace {

using ojson = nlohmann::ordered_json;

ojson text_or_null(const std::optional<std::string>& text) { return text ? ojson(*text) : ojson(nullptr); }

std::vector<store::Folder> person_folders(AppState& state) {
  if (!state.store) return {};
  return state.store->folders();
}

// The connectors text of the environment section.
std::string connectors_text(AppState& state) {
  std::vector<store::ConnectorState> states;
  if (auto read = cached_connector_states(state)) states = std::move(*read);
  return prompts::compose_connectors_section(connector_registry(state), states);
}

// The model the person would use now; empty when there is none.
std::string current_model(const AppState& state) {
  auto endpoint = resolve_model_login(state, false, nullptr);
  return endpoint ? endpoint->model : std::string();
}

// Known only inside a turn, so shown as "set on each request".
bool set_per_request(std::string_view marker) {
  return marker == "window_count" || marker == "language" || marker == "theme" || marker == "tools";
}

ojson markers_json(AppState& state, const std::vector<store::Folder>& folders) {
  prompts::PlaceholderContext context;
  context.folders = folders;
  context.model = current_model(state);
  ojson markers = ojson::array();
  for (auto& [name, value] : prompts::prompt_placeholder_values(context)) {
    ojson marker = ojson::object();
    marker["name"] = name;
    marker["value"] = set_per_request(name) ? ojson(nullptr) : ojson(value);
    markers.push_back(std::move(marker));
  }
  return markers;
}

ojson blocks_json() {
  ojson blocks = ojson::array();
  for (const prompts::BlockInfo& info : prompts::block_catalogue()) {
    ojson block = ojson::object();
    block["id"] = info.id;
    block["title"] = text_or_null(info.title);
    block["level"] = info.level;
    block["chars"] = info.chars;
    block["text"] = std::string(info.text);
    block["used_by"] = info.used_by;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

ojson parts_json(const std::vector<prompts::Part>& parts) {
  ojson list = ojson::array();
  for (const prompts::Part& part : parts) {
    ojson entry = ojson::object();
    entry["block"] = text_or_null(part.block);
    entry["text"] = std::string(prompts::part_text(part));
    entry["edited"] = part.block.has_value() && part.text.has_value();
    list.push_back(std::move(entry));
  }
  return list;
}

CommandResult list_after(AppState& state, Result<void> done, std::optional<std::string> created = {}) {
  if (!done) return std::unexpected(std::move(done.error()));
  return prompt_list_view(state, created);
}

CommandResult list_created(AppState& state, Result<std::string> id) {
  if (!id) return std::unexpected(std::move(id.error()));
  return prompt_list_view(state, *id);
}

std::string no_prompt(std::string_view id) {
  return "There is no system prompt \"" + std::string(id) + "\".";
}

Result<std::string> copy_prompt(const std::filesystem::path& folder, const std::string& id,
                                const std::string& name) {
  auto parts = prompts::read_custom_prompt(folder, id);
  if (!parts) return fail(no_prompt(id));
  TRY(copy, prompts::add_custom_prompt(folder, name));
  TRY_VOID(prompts::write_custom_prompt(folder, copy, std::move(*parts)));
  return copy;
}

Result<void> save_parts(const std::filesystem::path& folder, const std::string& id,
                        std::vector<prompts::Part> parts) {
  for (const prompts::Part& part : parts) {
    if (part.block && !prompts::find_block_text(*part.block))
      return fail("There is no block \"" + *part.block + "\".");
  }
  auto saved = prompts::write_custom_prompt(folder, id, std::move(parts));
  if (!saved) return fail("Could not save the system prompt: " + saved.error().message);
  return {};
}

}  // namespace

ojson prompt_list_view(AppState& state, const std::optional<std::string>& created) {
  const auto folder = system_prompts_folder();
  ojson prompts_list = ojson::array();
  for (const prompts::PromptListEntry& entry : prompts::list_prompts(folder)) {
    ojson row = ojson::object();
    row["id"] = entry.id;
    row["name"] = entry.name;
    row["builtin"] = entry.builtin;
    row["edited"] = entry.edited;
    row["default"] = entry.is_default;
    row["chars"] = entry.chars;
    prompts_list.push_back(std::move(row));
  }
  ojson view = ojson::object();
  view["prompts"] = std::move(prompts_list);
  view["created"] = text_or_null(created);
  view["auto"] = prompt_mode_auto(state);
  view["review_parts"] = prompt_parts_review_on(state);
  return view;
}

Result<ojson> prompt_parts_view(AppState& state, const std::optional<std::string>& given) {
  const auto folder = system_prompts_folder();
  const std::string default_id = prompts::resolve_default_prompt_id(folder);
  const std::string id = given.value_or(default_id);
  const auto parts = prompts::read_custom_prompt(folder, id);
  if (!parts) return fail(no_prompt(id));
  const std::vector<store::Folder> folders = person_folders(state);

  ojson view = ojson::object();
  view["id"] = id;
  view["name"] = prompts::prompt_name(folder, id).value_or(std::string());
  view["builtin"] = prompts::find_builtin_recipe(id).has_value();
  view["default"] = id == default_id;
  view["parts"] = parts_json(*parts);
  view["blocks"] = blocks_json();
  view["environment"] = prompts::compose_environment_section(folders, connectors_text(state));
  view["markers"] = markers_json(state, folders);
  return view;
}

ojson model_tools_view(AppState& state) {
  ojson view = ojson::object();
  view["off"] = model_tools_off(state);
  view["always_on"] = "render_ui";
  view["unavailable"] = ojson::array();
  view["review"] = model_tools_review_on(state);
  return view;
}

void register_prompt_commands(Dispatcher& dispatcher) {
  using Parts = std::vector<prompts::Part>;

  dispatcher.add("list_system_prompts", [](CommandContext& ctx) -> CommandResult {
    return prompt_list_view(ctx.state, std::nullopt);
  });

  dispatcher.add("set_default_system_prompt", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) {
                   return list_after(ctx.state, prompts::set_default_prompt(system_prompts_folder(), id));
                 });

  dispatcher.add(
      "create_system_prompt", args(arg<std::string>("name")), [](CommandContext& ctx, std::string name) {
        return list_created(ctx.state, prompts::create_custom_prompt(system_prompts_folder(), name));
      });

  dispatcher.add("copy_system_prompt", args(arg<std::string>("id"), arg<std::string>("name")),
                 [](CommandContext& ctx, std::string id, std::string name) {
                   return list_created(ctx.state, copy_prompt(system_prompts_folder(), id, name));
                 });

  dispatcher.add("rename_system_prompt", args(arg<std::string>("id"), arg<std::string>("name")),
                 [](CommandContext& ctx, std::string id, std::string name) {
                   return list_after(ctx.state,
                                     prompts::rename_custom_prompt(system_prompts_folder(), id, name));
                 });

  dispatcher.add("delete_system_prompt", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) {
                   return list_after(ctx.state, prompts::delete_custom_prompt(system_prompts_folder(), id));
                 });

  dispatcher.add("set_prompt_mode", args(arg<bool>("auto")), [](CommandContext& ctx, bool automatic) {
    set_prompt_mode_auto(ctx.state, automatic);
    return list_after(ctx.state, {});
  });

  dispatcher.add("set_prompt_parts_review", args(arg<bool>("review")), [](CommandContext& ctx, bool review) {
    set_prompt_parts_review(ctx.state, review);
    return list_after(ctx.state, {});
  });

  dispatcher.add("get_prompt_parts", args(arg<std::optional<std::string>>("id")),
                 [](CommandContext& ctx, std::optional<std::string> id) -> CommandResult {
                   return prompt_parts_view(ctx.state, id);
                 });

  dispatcher.add("set_prompt_parts", args(arg<std::string>("id"), arg<Parts>("parts")),
                 [](CommandContext& ctx, std::string id, Parts parts) -> CommandResult {
                   TRY_VOID(save_parts(system_prompts_folder(), id, std::move(parts)));
                   return prompt_parts_view(ctx.state, id);
                 });

  dispatcher.add("get_model_tools",
                 [](CommandContext& ctx) -> CommandResult { return model_tools_view(ctx.state); });

  dispatcher.add("set_model_tools", args(arg<std::vector<std::string>>("off")),
                 [](CommandContext& ctx, std::vector<std::string> off) -> CommandResult {
                   set_model_tools_off(ctx.state, off);
                   return model_tools_view(ctx.state);
                 });

  dispatcher.add("set_model_tools_review", args(arg<bool>("review")),
                 [](CommandContext& ctx, bool review) -> CommandResult {
                   set_model_tools_review(ctx.state, review);
                   return model_tools_view(ctx.state);
                 });
}

}  // namespace doskel::app
