/*
 * Answers the model's theme and design-system calls with text it can read. Input for a new theme
 * or design system passes the core library's checks before anything is fetched, saved or
 * announced, and helpers hand failures back as a Result that the tool functions turn into error
 * answers. A theme is announced even when its save fails, a design system only once it is saved.
 */
#include "app/agent/turn/design_tools.hpp"

#include <algorithm>
#include <chrono>

#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/approval/request_approval.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"
#include "app/looks/theme/custom_themes.hpp"
#include "app/agent/tools/ops/operations.hpp"
#include "app/agent/tools/exec/app_exec_services.hpp"
#include "app/agent/tools/exec/exec_support.hpp"
#include "app/agent/tools/exec/tool_executor.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/design/design_system.hpp"
#include "core/theme/custom_theme.hpp"
#include "core/theme/theme_logo.hpp"

namespace doskel::app {

namespace {

using nlohmann::json;

using tool_answers::error;
using tool_answers::ok;

// The member's text trimmed, when it is a string that is not blank.
std::optional<std::string> trimmed_text(const json& input, const char* key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  // A blank string counts as missing: {"name": "  "} trims to nothing, so get_design_system lists
  // the library instead of searching for an empty name.
  std::string_view text = trim_unicode_space(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Fetches the logo as an approved http_request and answers it as a data URL.
Result<std::string> download_logo(TurnState& turn, const std::string& url) {
  AppState& state = turn.app();
  // The picture is asked for as base64 because its bytes travel inside a JSON answer; they are
  // decoded again below, before the data URL is made.
  TRY(op, sysop::parse_sysop("http_request", json{{"url", url}, {"encoding", "base64"}}, {}));
  const auto asked = std::chrono::steady_clock::now();
  const bool approved = request_approval(state, turn.task_id, sysop::Asker{}, op);
  // Added before the decision is looked at, so the time spent waiting for a person counts for a
  // denial too.
  turn.stats().record.wait_ms +=
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  if (!approved)
    return fail(
        "The user denied downloading the logo. Apply the theme without `logo_url` or with `logo_svg`.");

  tools::ExecServices exec = tools::app_exec_services(state, &turn.runtime());
  TRY(result, tools::exec_sysop(op, exec));
  const tools::ojson status =
      result.is_object() && result.contains("status") ? result["status"] : tools::ojson(nullptr);
  // Only the integer 200 passes. A missing status was turned into null above and is reported as
  // "status null"; a 204 fails as well.
  if (!(status.is_number_integer() && status.get<std::int64_t>() == 200))
    return fail("The logo URL answered with status " + status.dump() + ".");
  const tools::ojson body = result.is_object() && result.contains("body") ? result["body"] : tools::ojson();
  TRY(bytes, tools::decode_base64_content(body.is_string() ? body.get<std::string>() : std::string()));
  return core::theme::logo_data_url(bytes);
}

}  // namespace

ToolAnswer create_theme(TurnState& turn, const json& input) {
  auto normalised = core::theme::normalize_custom_theme(core::theme::Json::parse(input.dump()));
  if (!normalised) return error(normalised.error().message);
  ThemeJson theme = std::move(*normalised);
  // Read from the raw input; a logo fetched this way replaces any that the normalised theme
  // already holds. A denied or failed download ends the call here, before anything is saved or
  // shown.
  if (auto url = trimmed_text(input, "logo_url")) {
    auto logo = download_logo(turn, *url);
    if (!logo) return error(logo.error().message);
    theme["logo"] = std::move(*logo);
  }
  const std::string name = theme.value("name", std::string());
  auto saved = save_custom_theme(turn.app(), theme);
  // The front end makes the id from the name itself, as the save did.
  (void)emit_theme(turn.task_id, json::parse(theme.dump()));
  // Both outcomes are ok answers, because the theme event goes out either way; only the wording
  // tells the model whether the save worked.
  if (saved)
    return ok("The theme \"" + name + "\" is saved and now applied. The user can switch back with /theme.");
  return ok("The theme \"" + name + "\" is applied, but it could not be saved to the user's account (" +
            saved.error().message + "), so it may not appear on their other devices.");
}

Result<std::optional<DesignJson>> find_design_system(AppState& state, std::string_view name) {
  const std::string wanted(trim_unicode_space(name));
  const std::string id = core::design::design_system_id(wanted);
  const std::string lowered = ascii_lower(wanted);
  TRY(list, list_design_systems(state));
  for (auto& record : list) {
    // The id test accepts different spellings that lead to the same id; the name test folds ASCII
    // letters only.
    if (record.value("id", std::string()) == id ||
        ascii_lower(record.value("name", std::string())) == lowered)
      return std::optional<DesignJson>(std::move(record));
  }
  return std::optional<DesignJson>();
}

std::string design_system_list_text(const std::vector<DesignJson>& list) {
  std::string out;
  for (const auto& record : list) out += core::design::format_design_system_line(record);
  return out;
}

Result<void> upsert_design_system(AppState& state, const DesignJson& record) {
  const std::string id = record.value("id", std::string());
  return update_saved_design_systems(state, [&](std::vector<DesignJson>& list) -> Result<void> {
    // Looked up before the removal below, since the flag sits on the record about to go. If the
    // saved record has "public": true and the new one lacks it, the stored copy still gets it;
    // otherwise the new record's own value stands.
    const bool was_public = std::any_of(list.begin(), list.end(), [&](const DesignJson& saved) {
      return saved.value("id", std::string()) == id && saved.value("public", false) == true;
    });
    core::design::remove_json_entry_by_id(list, id);
    DesignJson kept = record;
    if (was_public) kept["public"] = true;
    list.push_back(std::move(kept));
    return {};
  });
}

ToolAnswer get_design_system(TurnState& turn, const json& input) {
  if (auto name = trimmed_text(input, "name")) {
    auto found = find_design_system(turn.app(), *name);
    if (!found) return error(found.error().message);
    // Two layers: the Result says whether the library could be read, the optional inside it
    // whether a record matched.
    if (!*found)
      return error("There is no design system called \"" + *name +
                   "\". Call get_design_system without a name to list them.");
    return ok(core::design::design_system_markdown(**found));
  }
  auto list = list_design_systems(turn.app());
  if (!list) return error(list.error().message);
  if (list->empty()) return ok("The user has no design systems yet.");
  return ok(design_system_list_text(*list));
}

ToolAnswer create_design_system(TurnState& turn, const json& input) {
  auto record = core::design::validate_design_system(DesignJson::parse(input.dump()));
  if (!record) return error(record.error().message);
  const std::string name = record->value("name", std::string());
  // Compared by id rather than by name, so each spelling that yields a built-in id is refused, and
  // this happens before the library is touched.
  if (core::design::is_builtin_design_system_id(record->value("id", std::string())))
    return error("The name \"" + name + "\" is reserved. Choose another name.");
  if (auto saved = upsert_design_system(turn.app(), *record); !saved)
    return error("The design system could not be saved (" + saved.error().message + ").");
  (void)emit_design_system(turn.task_id, name);
  return ok(
      "The design system \"" + name +
      "\" is saved in the user's library. They can review, edit or delete it in Tools > Design systems.");
}

}  // namespace doskel::app
