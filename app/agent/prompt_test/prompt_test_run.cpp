/*
 * Runs one request through two ways of building a prompt, the chosen prompt by hand and a
 * composition from all candidates, and publishes a page comparing them. Each side picks its tools,
 * assembles and fills its prompt, calls the model and returns its own metrics, so the two can run
 * side by side. Both borrow the same clarifier and stop token from the run. Events go out only at
 * the end, and a cancelled run that is noticed before then sends none.
 */
#include "app/agent/prompt_test/prompt_test_run.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "app/connectors/connector_settings.hpp"
#include "app/connectors/connector_warm_up.hpp"
#include "app/looks/design/design_library.hpp"
#include "app/state/events/task_events.hpp"
#include "app/agent/screen/window_zero.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"
#include "app/state/clarifier_login.hpp"
#include "core/clarify/clarifier_tool_sections.hpp"
#include "core/clarify/compose_with_clarifier.hpp"
#include "core/connectors/connector_list.hpp"
#include "core/design/design_system.hpp"
#include "core/llm/stream_chat.hpp"
#include "core/prompts/candidate_parts.hpp"
#include "core/prompts/connectors_section.hpp"
#include "core/prompts/manual_compose.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "core/prompts/prompt_test_tools.hpp"
#include "core/tools/tool_offering.hpp"
#include "core/tools/turn_tool_grants.hpp"

namespace doskel::app {
namespace {

namespace prompts = core::prompts;
using core::prompt_test::PromptTestMetrics;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

constexpr std::chrono::milliseconds kClarifierLimit{1200};
constexpr std::uint32_t kOutputTokens = 64'000;

double ms_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

bool named(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

void drop_named(std::vector<core::ToolSpec>& tools, std::span<const std::string> names) {
  std::erase_if(tools, [&](const core::ToolSpec& tool) { return named(names, tool.name); });
}

// Gives no text unless the design tool is still offered, so the caller must pass the names left
// after tools were dropped. A failed read and a missing choice also give none.
std::string design_text(AppState& state, std::span<const std::string> offered) {
  if (!named(offered, "get_design_system")) return {};
  const auto choice = read_design_system_choice(state);
  if (!choice || !*choice) return {};
  return core::design::design_system_markdown(**choice);
}

std::string prompt_display_name(const PromptTestInput& input) {
  return prompts::prompt_name(input.prompts_folder, input.prompt_id).value_or(input.prompt_id);
}

// The model call of one side; the metrics take what it answered.
void call_model(const PromptTestServices& services, const PromptTestInput& input,
                std::vector<core::ToolSpec>& tools, PromptTestMetrics& m, std::stop_token stop) {
  namespace llm = core::llm;
  // Logged before the request goes out, so a call that later fails is in the log as well.
  if (input.privacy && services.privacy_log_request)
    services.privacy_log_request(input.task_id, "prompt-test", input.endpoint.provider.id(),
                                 input.endpoint.model, input.text);
  const std::vector<llm::ChatMessage> messages{
      llm::ChatMessage{{llm::ContentPart::text(input.text)}, llm::Role::User}};
  llm::ChatRequest request;
  request.system = m.system;
  request.messages = messages;
  request.tools = tools;
  request.max_tokens = kOutputTokens;

  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> first_text;
  // Only the first non-empty text event sets the time; a reply made of tool calls alone leaves it
  // unset.
  const llm::StreamConsumer note_first_text = [&](const llm::StreamEvent& event) {
    if (event.kind == llm::StreamEvent::Kind::Text && !event.text.empty() && !first_text)
      first_text = Clock::now();
  };
  auto reply = llm::llm_stream_chat(input.endpoint, request, note_first_text, stop);
  // Set before the error check, so a failed call still reports how long it took. If text starts
  // 350 ms after the start and the reply ends at 2000 ms, first_text_ms is 350 and model_ms 2000.
  m.model_ms = ms_since(start);
  if (first_text) m.first_text_ms = ms_since(start, *first_text);
  // A failure is kept in the metrics rather than returned, so the other side and the report page
  // still go ahead. The token counts and the reply text keep their initial values.
  if (!reply) {
    m.error = reply.error().message;
    return;
  }
  m.input_tokens = reply->usage.input_tokens;
  m.output_tokens = reply->usage.output_tokens;
  m.cache_read_tokens = reply->usage.cache_read_tokens;
  m.stop = llm::fmt_stop_reason_debug(reply->stop_reason);
  m.text = llm::join_content_texts(reply->content);
  core::prompt_test::read_reply_calls(reply->content, m, services.self_contained);
}

}  // namespace

// Builds the prompt for one side, calls the model and returns the measurements. The library must
// be open, since the store is dereferenced without a check. The branches differ only in how they
// choose tools and text; from the offered names onward both sides take the same steps, which keeps
// their figures comparable.
PromptTestMetrics compose_prompt_test_case(AppState& state, const PromptTestServices& services,
                                           const PromptTestInput& input, bool manual,
                                           core::Clarifier* clarifier, std::stop_token stop) {
  const Clock::time_point start = Clock::now();
  store::Store& store = *state.store;
  const auto& registry = connector_registry(state);
  core::llm::HttpClient& http = *core::llm::shared_http_client();
  const std::vector<store::Folder> folders = store.folders();

  PromptTestMetrics m;
  m.name = manual ? "Manual" : "Automatic";
  std::vector<core::ToolSpec> tools;
  std::string prompt_id;
  std::vector<prompts::Part> parts;
  prompts::ComposedPrompt composed;

  if (manual) {
    // The prompt's id decides which special tools this side gets: "scholar" asks for citations,
    // "openui" for the OpenUI renderer, and other ids for neither.
    const bool citations = input.prompt_id == "scholar";
    const bool openui = input.prompt_id == "openui";
    tools = prompts::prompt_test_tools(store, registry, citations, openui);
    core::keep_one_render_tool(tools, openui);
    const core::ToolSectionsView view = core::clarifier_tool_sections(
        kClarifierLimit, clarifier, http, core::spec_names(tools), {}, input.text, input.language);
    // Tools dropped here must also disappear from the prompt text, which is why the choice of
    // assembly below looks at the same list.
    drop_named(tools, view.dropped);
    prompt_id = input.prompt_id;
    // A prompt that cannot be read becomes an empty list of parts, and the test carries on.
    parts =
        prompts::read_custom_prompt(input.prompts_folder, prompt_id).value_or(std::vector<prompts::Part>{});
    const Names texts = prompts::collect_prompt_part_texts(parts);
    // The plain assembly is used only when no tool was dropped and the library has folders. With
    // two folders and one dropped tool, or with no folders at all, the text is assembled for the
    // remaining tool names instead.
    composed = !view.dropped.empty() || folders.empty()
                   ? prompts::assemble_prompt_for_tools(texts, core::spec_names(tools), false)
                   : prompts::assemble_prompt(texts, false);
    m.prompt = prompt_display_name(input);
  } else {
    // Both special tools are requested here because the parts come from every prompt; the context
    // below names them as outside the usual set.
    tools = prompts::prompt_test_tools(store, registry, true, true);
    prompts::CandidateParts candidates = prompts::candidate_prompt_parts(input.prompts_folder, false);
    prompt_id = candidates.base_id;
    // Only the parts are moved out of the candidates; in_base is still read from them further
    // down.
    parts = std::move(candidates.parts);
    const Names texts = prompts::collect_prompt_part_texts(parts);
    core::ComposeContext context;
    context.request = input.text;
    context.language = input.language;
    context.tools_outside_usual = {"set_citations", "render_openui"};
    context.in_usual_prompt = candidates.in_base;
    context.multiple_windows = false;
    core::CompositionOutcome outcome =
        core::compose_prompt_with_clarifier(kClarifierLimit, clarifier, http, texts, tools, context, stop);
    // The tools the composition left out are removed before the names are collected, so the
    // finished prompt and the request agree.
    drop_named(tools, outcome.left_out_tools);
    composed = {std::move(outcome.text), std::move(outcome.sections)};
    m.decisions = std::move(outcome.decisions);
    m.prompt = "composed from every prompt";
  }

  // Collected after the dropping in either branch; the placeholder values and the design text both
  // depend on this final list.
  const Names offered = core::spec_names(tools);
  // Reads cached states rather than asking the connectors; without a cache the section is composed
  // from an empty list.
  const auto states = cached_connector_states(state);
  const std::vector<store::ConnectorState> connector_states =
      states ? *states : std::vector<store::ConnectorState>{};
  const prompts::PlaceholderValues values = prompts::prompt_placeholder_values(
      {folders, std::string(), input.language, input.endpoint.model, offered, 1});
  const prompts::FinishedPrompt finished = prompts::fill_prompt_placeholders(
      folders, prompts::compose_connectors_section(registry, connector_states), design_text(state, offered),
      std::string(), input.language, prompt_id, parts, composed, !manual, values);
  m.system = finished.text;
  m.sections = finished.sections;
  for (const auto& block : finished.left_out) m.left_out.push_back(block.title);
  // Covers everything up to the finished prompt, the clarifier included, but not the model call. A
  // prompt ready after 800 ms and a 2000 ms call give a total_ms of about 2800.
  m.prompt_ms = ms_since(start);

  // Comes before the call because the request is built from this same vector.
  core::prompt_test::order_and_count_tools(tools, m);
  call_model(services, input, tools, m, stop);
  m.total_ms = ms_since(start);
  return m;
}

// Blocks until both sides are done, then sends either an error or the page followed by the done
// event.
void run_prompt_test(AppState& state, const PromptTestServices& services, const PromptTestInput& input,
                     std::stop_token stop, const std::function<void()>& finishing) {
  warm_up_connectors(state);
  // This shared pointer outlives both sides, which receive only the raw pointer; it may be null,
  // and the report then names no clarifier.
  const std::shared_ptr<core::Clarifier> clarifier = clarifier_for_user(state);

  core::prompt_test::PromptTestReport report;
  if (input.parallel) {
    // The thread joins at the end of this block, so report.automatic is complete before it is read
    // below. Until then each side writes only its own field of the report.
    std::jthread automatic_side([&] {
      report.automatic = compose_prompt_test_case(state, services, input, false, clarifier.get(), stop);
    });
    report.manual = compose_prompt_test_case(state, services, input, true, clarifier.get(), stop);
  } else {
    report.manual = compose_prompt_test_case(state, services, input, true, clarifier.get(), stop);
    // One after the other, a cancel during the manual side saves the second model call.
    if (!stop.stop_requested())
      report.automatic = compose_prompt_test_case(state, services, input, false, clarifier.get(), stop);
  }
  if (stop.stop_requested()) return;

  report.request = input.text;
  report.prompt = prompt_display_name(input);
  report.model = input.model_name;
  if (clarifier) report.clarifier = clarifier->model();
  report.parallel = input.parallel;
  const std::string summary = core::prompt_test::prompt_test_summary(report.manual, report.automatic);
  std::string page = core::prompt_test::prompt_test_page(report);

  Result<std::string> id =
      services.register_page ? services.register_page(input.task_id, std::move(page))
                             : Result<std::string>(state.pages.register_page(input.task_id, std::move(page)));
  // Checked again because the cancel may arrive while the page is being built or registered.
  if (stop.stop_requested()) return;
  // Runs before the first event on both the error and the success path, but not for a cancelled
  // run.
  if (finishing) finishing();
  if (!id) {
    (void)emit_error(input.task_id, id.error().message);
    return;
  }
  (void)emit_window_zero_page(input.task_id, *id, {.title = "Prompt test"});
  (void)emit_done(input.task_id, {.text = summary, .rendered = true});
}

}  // namespace doskel::app
