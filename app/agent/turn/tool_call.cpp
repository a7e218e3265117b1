#include "app/agent/turn/tool_call.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "app/agent/turn/builtin_tools.hpp"
#include "app/agent/turn/citations.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/app_state.hpp"
#include "app/agent/tools/exec/invite_tools.hpp"
#include "core/llm/provider.hpp"
#include "core/openui/conversation_replay.hpp"
#include "core/openui/openui_page.hpp"
#include "core/reference/reference_page.hpp"

namespace doskel::app {

namespace {

using tool_answers::error;
using tool_answers::ok;

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void record_called(TurnState& turn, const std::string& name) {
  if (!turn.stats().tool_use) return;
  auto& called = turn.stats().tool_use->called;
  if (!listed(called, name)) called.push_back(name);
}

// The refusal of a tool the model may not run now, or none.
std::optional<std::string> refusal(const TurnState& turn, const std::string& name) {
  if (listed(turn.tools.turned_off_names, name))
    return "`" + name + "` is turned off by the user in /model-tools; only they can turn it on there.";
  if (!listed(turn.tools.offered_names, name) && !listed(turn.tools.granted_names, name))
    return "`" + name + "` is not offered for this request.";
  return std::nullopt;
}

// A whole number in the signed 64-bit range, else -1.
std::int64_t app_id_member(const nlohmann::json& input) {
  if (!input.is_object()) return -1;
  auto id = input.find("id");
  if (id == input.end() || !id->is_number_integer()) return -1;
  if (id->is_number_unsigned()) {
    auto value = id->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? -1
               : static_cast<std::int64_t>(value);
  }
  return id->get<std::int64_t>();
}

std::size_t offset_member(const nlohmann::json& input) {
  if (!input.is_object()) return 0;
  auto offset = input.find("offset");
  if (offset == input.end() || !offset->is_number_integer()) return 0;
  if (offset->is_number_unsigned()) return static_cast<std::size_t>(offset->get<std::uint64_t>());
  auto value = offset->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::size_t>(value);
}

ToolAnswer read_reference_app(TurnState& turn, const nlohmann::json& input) {
  const std::int64_t id = app_id_member(input);
  if (std::find(turn.held.referenced_apps.begin(), turn.held.referenced_apps.end(), id) ==
      turn.held.referenced_apps.end())
    return error("App " + std::to_string(id) + " was not named with /like-app in this conversation.");
  const std::size_t offset = offset_member(input);
  auto app = turn.app().store->get(id);
  if (!app) return error(app.error().message);
  if (!*app) return error("App " + std::to_string(id) + " is no longer in the library.");
  return ok(core::page_reference_chunk(id, (*app)->html, offset));
}

ToolAnswer set_citations(TurnState& turn, const nlohmann::json& input) {
  auto citations = read_citations(input);
  if (!citations) return error(citations.error().message);
  const std::size_t count = citations->size();
  turn.citations = citations->dump();
  if (!turn.app_save_pending && turn.services.save_citations) turn.services.save_citations(turn);
  return ok(std::to_string(count) + " citations recorded with the app.");
}

std::string text_member(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return {};
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string endpoint_label(const TurnState& turn) {
  return std::string(core::llm::provider_id(turn.endpoint().provider)) + "/" + turn.endpoint().model;
}

// An ordinary tool: run it, keep personal data from the model, note what
// window 0 now shows, and report the call on the debug feed.
ToolAnswer run_ordinary(TurnState& turn, const std::string& name, const nlohmann::json& input,
                        std::optional<std::string> program) {
  ToolAnswer answer = run_builtin_tool(turn, name, input);
  if (turn.privacy_on()) {
    // Nothing unscrubbed reaches a model away from this computer.
    if (!turn.privacy) return error("Privacy protection is on, but its placeholders are not available.");
    auto scrubbed = turn.privacy->scrub_text(answer.text);
    if (!scrubbed) return error(scrubbed.error().message);
    answer.text = std::move(*scrubbed);
    turn.privacy->log_request(turn.task_id, "tool", name, endpoint_label(turn), answer.text);
  }
  if (name == "render_ui" && !answer.is_error && !turn.target_window()) {
    turn.openui.looked_up = true;
    turn.openui.program = std::move(program);
  }
  // Invite codes are as good as accounts: the record keeps their ends only.
  const bool invite = tools::is_invite_tool(name);
  debug_feed_emit(
      "tool",
      {{"task", turn.task_id},
       {"name", name},
       {"input", invite ? tools::mask_invite_codes(input) : input},
       {"result", invite ? tools::mask_invite_text(answer.text, text_member(input, "code")) : answer.text},
       {"is_error", answer.is_error}});
  return answer;
}

ToolAnswer render_openui(TurnState& turn, const nlohmann::json& input) {
  const std::string code = text_member(input, "code");
  const std::string title = text_member(input, "title");
  bool patch = false;
  if (input.is_object())
    if (auto it = input.find("patch"); it != input.end() && it->is_boolean()) patch = it->get<bool>();
  if (!turn.openui.looked_up) {
    turn.openui.program = core::current_openui_program(turn.conversation);
    turn.openui.looked_up = true;
  }
  auto program = core::apply_openui_patch(code, patch, turn.openui.program);
  if (!program) return error(program.error().message);
  nlohmann::json page = {{"title", title}, {"html", core::openui_page_html(title, *program)}};
  return run_ordinary(turn, "render_ui", page, std::move(*program));
}

}  // namespace

ToolAnswer handle_tool_call(TurnState& turn, const std::string& name, const nlohmann::json& input) {
  record_called(turn, name);
  if (auto refused = refusal(turn, name)) return ok(std::move(*refused));
  if (name == "request_tools" || name == "find_tools") {
    if (turn.services.grant_tools) return turn.services.grant_tools(turn, name, input);
    return error("`" + name + "` is not available on this computer.");
  }
  // A cut-off input would otherwise read as missing fields.
  const bool handled_here =
      name == "read_reference_app" || name == "set_citations" || name == "render_openui";
  if (handled_here && input.is_object() && input.contains("__invalid_json"))
    return error(std::string(kInvalidJsonAnswer));
  if (name == "read_reference_app") return read_reference_app(turn, input);
  if (name == "set_citations") return set_citations(turn, input);
  if (name == "render_openui") return render_openui(turn, input);
  return run_ordinary(turn, name, input, std::nullopt);
}

}  // namespace doskel::app
