#include "app/agent/turn/turn_connect.hpp"
#include "app/agent/pdf/generated_file.hpp"
#include "app/agent/pdf/print_service.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "core/privacy/reveal.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/turn/hand_over.hpp"
#include "app/agent/turn/turn_app_save.hpp"
#include "app/agent/turn/turn_loop.hpp"
#include "app/agent/turn/turn_routing.hpp"
#include "app/agent/turn/turn_setup.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/turn/turn_tools.hpp"
#include "app/agent/approval/request_approval.hpp"
#include "app/platform/settings/provider_steps.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/platform/settings/prompts_folder.hpp"
#include "app/state/app_state.hpp"
#include "app/state/model_login.hpp"
#include "base/try.hpp"
#include "core/grants/tool_grants.hpp"
#include "core/like_app/like_app.hpp"
#include "core/llm/http_client.hpp"
#include "core/openui/conversation_replay.hpp"

namespace doskel::app {
namespace {

// The turn's privacy seam: the services' scrubber and log, and the
// installed privacy store for revealing what the model streams back.
class ServicePrivacy final : public TurnPrivacy {
 public:
  explicit ServicePrivacy(const TurnServices& services) : services_(services) {}

  Result<std::string> scrub_text(std::string_view text) override {
    if (!services_.privacy_scrub) return fail("Privacy protection is on, but its scrubber is not available.");
    return services_.privacy_scrub(text);
  }
  void log_request(std::uint64_t task, std::string_view kind, std::string_view source,
                   std::string_view endpoint, std::string_view text) override {
    if (services_.privacy_log_request) services_.privacy_log_request(task, kind, source, endpoint, text);
  }
  // These run under the turn's hold of the slot's lock.
  Result<void> open_for_reveal() override {
    const auto access = app_privacy_access();
    if (!access) return fail("The privacy store is not available.");
    TRY_VOID(core::privacy::privacy_open_in_slot(core::privacy::held_privacy_slot(), *access));
    return {};
  }
  std::string reveal_in_text(std::string_view text) override {
    auto& slot = core::privacy::held_privacy_slot();
    if (!slot.store) return std::string(text);
    return core::privacy::privacy_reveal_in_text(text, *slot.store);
  }
  Result<void> save_tokens() override {
    auto& slot = core::privacy::held_privacy_slot();
    if (!slot.store) return {};
    return core::privacy::privacy_save_tokens(*slot.store);
  }

 private:
  const TurnServices& services_;
};

// A hosted-model login is held to the account server's fixed limit; every
// other login uses its provider entry's setting.
std::uint32_t step_limit(const AppState& state, const core::llm::ModelEndpoint& endpoint) {
  return state.config.with([&](const Config& config) -> std::uint32_t {
    if (server_model_login(state, config)) return 30;
    return static_cast<std::uint32_t>(provider_max_steps(config.providers, endpoint.provider.id()));
  });
}

ToolAnswer grant_tool_call(TurnState& turn, const TurnContext& context, const TurnSetup& setup,
                           core::llm::HttpClient* http, const std::string& name,
                           const nlohmann::json& input) {
  AppState& state = context.state;
  const std::uint64_t task = turn.task_id;
  const std::stop_token stop = context.stop;
  core::GrantContext grants;
  grants.approve_run_command = [&state, task, stop](const std::string& tool, const std::string& reason) {
    return request_approval(state, task, sysop::Asker{}, sysop::SysOp{sysop::Grant{tool, reason}}, {}, stop);
  };
  TurnStats* stats = turn.stats;
  grants.replace_stats_records = [stats](const std::vector<core::ToolRequestRecord>& records) {
    if (!stats) return;
    std::vector<store::ojson> kept;
    kept.reserve(records.size());
    for (const auto& record : records) kept.push_back(store::ojson::parse(record.dump()));
    stats->record.tool_requests = std::move(kept);
  };
  grants.clarifier = setup.clarifier;
  grants.http = http;
  grants.request = context.text;
  grants.language = turn.language;
  grants.message_texts = core::collect_message_texts(turn.conversation);
  // The earlier requests go to the clarifier with the purpose: under privacy
  // they are scrubbed like the rest of what it reads, or left out.
  if (setup.privacy_clarifier)
    for (std::string& text : grants.message_texts) {
      auto scrubbed = turn.privacy ? turn.privacy->scrub_text(text) : fail("no scrubber");
      text = scrubbed ? std::move(*scrubbed) : std::string();
    }
  grants.timeout = context.services.route_timeout;
  grants.stop = stop;

  const core::GrantAnswer answer = name == "find_tools"
                                       ? core::handle_find_tools(turn.tools, input, grants)
                                       : core::handle_request_tools(turn.tools, input, grants);
  if (stats) stats->record.tools_granted = turn.tools.granted_names;
  return ToolAnswer{answer.text, answer.is_error};
}

}  // namespace

Result<void> run_turn_loop(TurnContext& context, TurnSetup& setup) {
  const TurnRequest& request = context.request;
  AppState& state = context.state;
  const std::shared_ptr<core::llm::HttpClient> http = core::llm::shared_http_client();

  // Held to the end: the steps change the conversation and its screen, and
  // views that try the lock meanwhile see the task as busy.
  auto conversation = context.session.conversation_state.lock();
  ConversationState* held = &*conversation;

  TurnState turn;
  turn.state = &state;
  turn.runtime = &context.runtime;
  turn.task_id = context.session.task_id;
  turn.stop = context.stop;
  turn.stats = &context.stats;
  turn.request = context.text;
  turn.language = request.language;
  turn.request_prompt_id = conversation->last_request_id;
  // The turn works on the conversation itself, not a copy of it: the lock
  // is held to the end, and however the turn ends the messages go back.
  turn.conversation = std::move(conversation->messages);
  struct GiveBack {
    std::vector<core::llm::ChatMessage>& from;
    std::vector<core::llm::ChatMessage>& to;
    ~GiveBack() { to = std::move(from); }
  } give_back{turn.conversation, held->messages};
  turn.screen_app = conversation->current_app;
  turn.screen = &held->screen;
  if (setup.window_targeted && setup.target_window != 0) turn.target_window = setup.target_window;
  turn.shell = request.shell;
  turn.privacy_on = setup.privacy_model;
  ServicePrivacy privacy(context.services);
  if (context.services.privacy_scrub) turn.privacy = &privacy;
  turn.endpoint = setup.endpoint;
  turn.like_app_ids = conversation->referenced_apps;
  turn.connectors = registry_for_state(*turn.state, context.services.connectors);
  turn.deliver_done = [&context](TurnDone done) { context.done = std::move(done); };

  const auto window_count = static_cast<unsigned>(conversation->screen.windows.size());
  TurnToolsInput input;
  input.task_id = turn.task_id;
  input.prompts_folder = system_prompts_folder();
  input.connectors = turn.connectors;
  input.http = http.get();
  input.stop = context.stop;
  input.request = context.text;
  input.context = context.notes;
  // Apps named with /like-app reach the model as references in the message.
  input.references = core::reference_apps_block(setup.reference_apps);
  for (const auto& app : setup.reference_apps) input.reference_pages.push_back(app.html);
  input.reference_apps = !conversation->referenced_apps.empty();
  input.theme_text = request.theme_brief;
  input.language = request.language;
  input.model = setup.endpoint.model;
  input.window_count = window_count;
  input.multiple_windows = window_count > 0;
  input.automatic = setup.auto_mode;
  input.stats = request.stats;
  input.scholar_kept = setup.scholar;
  input.openui_kept = setup.openui;
  input.openui_on_screen = openui_program_on_screen(turn.conversation);
  input.messages = turn.conversation;
  // The set-up has already recorded this request as the newest.
  if (!conversation->requests.empty())
    input.earlier_requests.assign(conversation->requests.begin(), conversation->requests.end() - 1);

  if (!context.stats.tool_use) context.stats.tool_use.emplace();
  context.stats.tool_use->first = setup.first_request;
  TurnTools tools = prepare_turn_tools(state, input, conversation->offered_tools, turn, context.stats.record,
                                       *context.stats.tool_use);
  if (tools.ended) return std::unexpected(Error::cancelled());

  turn.services.grant_tools = [&context, &setup, http](TurnState& t, const std::string& name,
                                                       const nlohmann::json& in) {
    return grant_tool_call(t, context, setup, http.get(), name, in);
  };
  turn.services.place_in_window = [held](TurnState& t, std::uint32_t window, const std::string& title,
                                         const std::string& html) -> Result<std::string> {
    TRY_VOID(update_screen_windows(*t.state, t.task_id, held->screen, window, title, html,
                                   held->screen.pending, t.shell));
    // The room the person made is used by the window just placed.
    held->screen.pending.reset();
    return core::screen::describe_screen(held->screen);
  };
  turn.services.save_windows = [held](TurnState& t) {
    held->current_app = t.screen_app;
    save_app_windows(*t.state, *held);
  };
  turn.services.save_citations = [](TurnState& t) { save_turn_citations(t); };
  // Every other tool is a checked operation of the computer.
  turn.services.run_other_tool = hand_over_tool;
  turn.services.store_generated_file = [](TurnState& t, const nlohmann::json& in, const std::string& name,
                                          const std::vector<std::uint8_t>& bytes) {
    return store_generated_file(*t.state, in, name, bytes);
  };
  turn.services.render_pdf = [](const std::string& html, const std::string& title, const std::string& path,
                                bool landscape) -> Result<void> {
    TRY(written, render_html_to_pdf(PdfJob{PdfJob::Page::Html, html, title, path, landscape}));
    if (!written) return fail("Could not prepare the PDF.");
    return {};
  };

  TurnLoopInput loop;
  loop.system_prompt = tools.prompt.text;
  loop.tools = tools.offered;
  loop.max_steps = step_limit(state, setup.endpoint);
  loop.stats_request = request.stats;
  loop.stop = context.stop;

  std::vector<core::llm::ChatMessage> user;
  note_attached_pictures(user, tools.user_message, request.pictures);
  Result<void> result = run_turn_steps(turn, loop, std::move(user.back()));

  // Kept however the turn ended (the messages by `give_back`): a cancelled
  // turn's dangling tool uses are repaired by the next set-up.
  conversation->current_app = turn.screen_app;
  return result;
}

}  // namespace doskel::app
