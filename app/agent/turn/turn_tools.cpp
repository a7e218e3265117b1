#include "app/agent/turn/turn_tools.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/agent/turn/turn_review.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/looks/design/design_library.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/events/events.hpp"
#include "app/state/app_state.hpp"
#include "app/state/clarifier_login.hpp"
#include "base/text/utf8.hpp"
#include "core/clarify/clarifier_tool_sections.hpp"
#include "core/clarify/compose_with_clarifier.hpp"
#include "core/design/design_system.hpp"
#include "core/prompts/candidate_parts.hpp"
#include "core/prompts/connectors_section.hpp"
#include "core/prompts/manual_compose.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "core/tools/turn_tool_grants.hpp"
#include "core/tools/turn_tool_list.hpp"

namespace doskel::app {
namespace {

using Names = std::vector<std::string>;
constexpr std::chrono::milliseconds kClarifierLimit{1200};

bool named(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

void add_once(Names& names, std::string_view name) {
  if (!named(names, name)) names.emplace_back(name);
}

// Each tool name once, in order of first call.
Names tools_used_in(std::span<const core::llm::ChatMessage> messages) {
  Names used;
  for (const auto& message : messages)
    for (const auto& part : message.content)
      if (const auto* use = part.as<core::llm::ContentPart::ToolUse>()) add_once(used, use->name);
  return used;
}

Names needed_tools(const TurnToolsInput& input, std::span<const core::ToolSpec> connector_tools) {
  Names needed;
  for (const std::string& id : connector_ids_in_pages(input.reference_pages))
    for (const core::ToolSpec& tool : connector_tools)
      if (tool.name.starts_with(id + "_")) add_once(needed, tool.name);
  if (input.reference_apps) add_once(needed, "read_reference_app");
  return needed;
}

// Waits for the person's answer to a review, counting the wait; none when
// the question was dropped.
std::optional<nlohmann::json> await_review(PendingAnswers<nlohmann::json>& answers, const std::string& id,
                                           const TurnToolsInput& input, std::string_view event,
                                           const nlohmann::json& payload, store::TurnRecord& record) {
  const auto started = std::chrono::steady_clock::now();
  PendingAnswer<nlohmann::json> pending = answers.ask(id, input.task_id);
  if (const auto sent = emit_event(event, payload); !sent) {
    // Nobody can answer a question that was never shown; go on unreviewed.
    answers.answer(id, nullptr);
  }
  std::optional<nlohmann::json> answer = pending.wait(input.stop);
  if (answer)
    record.wait_ms +=
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
  return answer;
}

std::string design_text(AppState& state, std::span<const std::string> offered) {
  if (!named(offered, "get_design_system")) return {};
  const auto choice = read_design_system_choice(state);
  if (!choice || !*choice) return {};
  return core::design::design_system_markdown(**choice);
}

nlohmann::json left_out_titles(const core::prompts::FinishedPrompt& prompt) {
  nlohmann::json titles = nlohmann::json::array();
  for (const auto& block : prompt.left_out) titles.push_back(block.title);
  return titles;
}

}  // namespace

TurnTools prepare_turn_tools(AppState& state, const TurnToolsInput& input, Names& offered_earlier,
                             TurnState& turn, store::TurnRecord& record, ToolUseStats& tool_use) {
  namespace prompts = core::prompts;
  TurnTools out;
  store::Store& store = *state.store;
  const auto& registry = input.connectors ? *input.connectors : core::connectors::empty_connector_registry();
  const auto states_read = cached_connector_states(state);
  const std::vector<store::ConnectorState> connector_states =
      states_read ? *states_read : std::vector<store::ConnectorState>{};

  // The route's two tools.
  out.citations_offered =
      input.automatic ||
      (!input.stats && (input.scholar_kept || (input.default_scholar && !input.openui_kept)));
  out.openui_offered =
      input.automatic ||
      (!input.stats && (input.openui_kept || input.openui_on_screen || input.default_openui));

  core::ToolListChoices choices;
  choices.citations = out.citations_offered;
  choices.openui = out.openui_offered;
  choices.reference_apps = input.reference_apps;
  choices.invites =
      state.api && state.api->is_signed_in() && current_role(state) == AccountRole::Administrator;
  choices.connector_tools = prompts::collect_connector_tools(registry, connector_states);
  const Names needed = needed_tools(input, choices.connector_tools);
  choices.turned_off = prompts::read_model_tools_off(store);
  const Names turned_off = choices.turned_off;
  const std::vector<store::Folder> folders = store.folders();
  choices.folder_count = folders.size();
  choices.automatic = input.automatic;
  core::ToolList list = core::build_turn_tool_list(std::move(choices));
  out.folder_tools_dropped = list.folder_tools_dropped;
  std::vector<core::ToolSpec>& offered = out.offered;
  offered = std::move(list.tools);

  const std::string design = design_text(state, core::spec_names(offered));
  const Names used = tools_used_in(input.messages);
  Names earlier;
  for (const std::string& name : offered_earlier)
    if (name != "render_ui" && name != "render_openui") earlier.push_back(name);
  const auto clarifier = clarifier_for_user(state);
  const bool review_tools = !input.stats && read_model_tools_review(store);
  const std::vector<core::ToolSpec> complete = offered;
  const std::string request = std::string(trim_unicode_space(input.request));

  std::string prompt_id;
  std::vector<prompts::Part> parts;
  Names texts;
  prompts::ComposedPrompt composed;
  std::vector<ToolDecisionNote> decisions;
  std::vector<bool> kept_flags;
  std::vector<std::optional<PartDecisionNote>> part_notes;

  const auto drop_offered = [&](std::span<const std::string> names) {
    std::erase_if(offered, [&](const core::ToolSpec& tool) { return named(names, tool.name); });
  };

  if (input.automatic) {
    prompts::CandidateParts candidates =
        prompts::candidate_prompt_parts(input.prompts_folder, input.multiple_windows);
    prompt_id = candidates.base_id;
    parts = std::move(candidates.parts);
    texts = prompts::collect_prompt_part_texts(parts);
    core::ComposeContext context;
    context.request = request;
    context.language = input.language;
    context.earlier_requests = input.earlier_requests;
    context.tools_used = used;
    if (input.scholar_kept || named(earlier, "set_citations"))
      add_once(context.tools_wanted, "set_citations");
    if (input.openui_kept || input.openui_on_screen || named(earlier, "render_openui"))
      add_once(context.tools_wanted, "render_openui");
    for (const std::string& name : needed) add_once(context.tools_wanted, name);
    for (const std::string& name : earlier) add_once(context.tools_wanted, name);
    for (std::string_view route : {"set_citations", "render_openui"})
      if (!named(context.tools_wanted, route)) context.tools_outside_usual.emplace_back(route);
    context.in_usual_prompt = candidates.in_base;
    context.multiple_windows = input.multiple_windows;
    core::CompositionOutcome outcome = core::compose_prompt_with_clarifier(
        kClarifierLimit, clarifier.get(), *input.http, texts, offered, context, input.stop);
    drop_offered(outcome.left_out_tools);
    composed = {std::move(outcome.text), std::move(outcome.sections)};
    for (const auto& decision : outcome.tool_decisions)
      decisions.push_back(
          {decision.name, decision.code, decision.answered ? std::optional(decision.p) : std::nullopt});
    kept_flags = std::move(outcome.kept_flags);
    for (const auto& decision : outcome.part_decisions)
      part_notes.push_back(
          decision ? std::optional(PartDecisionNote{
                         decision->code, decision->answered ? std::optional(decision->p) : std::nullopt})
                   : std::nullopt);
  } else {
    prompt_id = prompts::choose_manual_prompt_id(input.prompts_folder, out.citations_offered,
                                                 out.openui_offered, input.multiple_windows);
    parts = prompts::manual_prompt_parts(input.prompts_folder, prompt_id);
    texts = prompts::collect_prompt_part_texts(parts);
    bool removed = false;
    if (!input.stats) {
      core::ToolSectionsView view =
          core::clarifier_tool_sections(kClarifierLimit, clarifier.get(), *input.http,
                                        core::spec_names(offered), used, request, input.language);
      for (auto& decision : view.decisions) {
        if (named(view.dropped, decision.name) &&
            (named(needed, decision.name) || named(earlier, decision.name))) {
          decision.code = "kept";
          std::erase(view.dropped, decision.name);
        }
        decisions.push_back({decision.name, decision.code, decision.p});
      }
      const std::size_t before = offered.size();
      drop_offered(view.dropped);
      removed = offered.size() != before;
    }
    out.tool_aware = removed || out.folder_tools_dropped;
    composed = out.tool_aware ? prompts::assemble_prompt_for_tools(texts, core::spec_names(offered),
                                                                   input.multiple_windows)
                              : prompts::assemble_prompt(texts, input.multiple_windows);
  }

  if (review_tools) {
    (void)emit_activity(input.task_id, "Choose the tools for this request");
    const Names selected = core::spec_names(offered);
    Names unselected;
    for (const core::ToolSpec& tool : complete)
      if (!named(selected, tool.name)) unselected.push_back(tool.name);
    const std::string id = make_session_token();
    const auto answer =
        await_review(state.tool_reviews, id, input, "agent://tools-review",
                     tools_review_payload(id, input.task_id, selected, unselected, decisions), record);
    if (!answer) {
      out.ended = true;
      return out;
    }
    if (answer->is_array()) {
      Names on;
      for (const auto& name : *answer)
        if (name.is_string()) on.push_back(name.get<std::string>());
      const std::string before = earlier_render_tool(selected);
      on = settle_reviewed_render_tool(before, std::move(on));
      debug_feed_emit("tools_review", {{"task", input.task_id}, {"selected", selected}, {"on", on}});
      offered.clear();
      for (const core::ToolSpec& tool : complete)
        if (named(on, tool.name)) offered.push_back(tool);
      if (input.automatic) {
        if (on.front() != before)
          composed = core::assemble_prompt_by_decisions(texts, kept_flags, on.front());
      } else {
        out.tool_aware = out.folder_tools_dropped || offered.size() != selected.size() + unselected.size();
        composed = out.tool_aware ? prompts::assemble_prompt_for_tools(texts, core::spec_names(offered),
                                                                       input.multiple_windows)
                                  : prompts::assemble_prompt(texts, input.multiple_windows);
      }
    }
  }

  if (input.automatic && read_prompt_parts_review(store)) {
    (void)emit_activity(input.task_id, "Choose the parts of the prompt for this request");
    const std::string id = make_session_token();
    const auto answer =
        await_review(state.part_reviews, id, input, "agent://parts-review",
                     parts_review_payload(id, input.task_id, texts, composed.sections, part_notes), record);
    if (!answer) {
      out.ended = true;
      return out;
    }
    if (answer->is_array()) {
      std::vector<std::uint64_t> keep;
      for (const auto& index : *answer)
        if (index.is_number_unsigned()) keep.push_back(index.get<std::uint64_t>());
      debug_feed_emit("parts_review",
                      {{"task", input.task_id}, {"selected", composed.sections}, {"on", keep}});
      composed = assemble_reviewed_parts(texts, keep);
    }
  }

  if (input.stats)
    turn.tools =
        core::TurnToolSet{.offered_names = core::spec_names(offered), .turned_off_names = turned_off};
  else
    turn.tools = core::offer_grant_tools(complete, offered, turned_off, texts, composed.sections);

  const Names offered_names = core::spec_names(offered);
  if (!input.stats)
    for (const std::string& name : offered_names)
      if (name != "render_ui" && name != "render_openui") add_once(offered_earlier, name);

  const prompts::PlaceholderValues values = prompts::prompt_placeholder_values(
      {folders, input.theme_text, input.language, input.model, offered_names, input.window_count});
  out.prompt = prompts::fill_prompt_placeholders(
      folders, prompts::compose_connectors_section(registry, connector_states), design, input.theme_text,
      input.language, prompt_id, parts, composed, input.automatic, values);

  debug_feed_emit("user", {{"task", input.task_id}, {"prompt", input.request}, {"context", input.context}});
  const auto name = prompts::prompt_name(input.prompts_folder, prompt_id);
  debug_feed_emit("system_prompt", {{"id", prompt_id},
                                    {"name", name ? nlohmann::json(*name) : nlohmann::json()},
                                    {"hash", out.prompt.fingerprint},
                                    {"auto", input.automatic},
                                    {"sections", out.prompt.sections},
                                    {"left_out", left_out_titles(out.prompt)},
                                    {"chars", out.prompt.source_chars},
                                    {"sent_chars", out.prompt.composed_chars},
                                    {"tools", offered_names},
                                    {"tools_off", turned_off}});

  record.system_prompt = prompt_id;
  record.prompt_sections = out.prompt.sections;
  record.prompt_hash = out.prompt.fingerprint;
  record.tools_granted = Names{};
  record.tool_requests = std::vector<store::ojson>{};
  tool_use.offered = offered_names;
  tool_use.left_out.clear();
  for (const auto& block : out.prompt.left_out)
    tool_use.left_out.push_back({block.title, block.marker ? block.marker->tools : Names{}});

  out.user_message = input.request + input.context + input.references;
  if (!input.window_note.empty()) out.user_message += "\n\n(" + input.window_note + ")";
  return out;
}

}  // namespace doskel::app
