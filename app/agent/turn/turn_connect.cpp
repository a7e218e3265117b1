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

ToolAnswer grant_tool_call(TurnState& turn, core::llm::HttpClient* http, const std::string& name,
                           const nlohmann::json& input) {
  AppState& state = turn.app();
  const std::uint64_t task = turn.task_id;
  const std::stop_token stop = turn.stop();
  core::GrantContext grants;
  grants.approve_run_command = [&state, task, stop](const std::string& tool, const std::string& reason) {
    return request_approval(state, task, sysop::Asker{}, sysop::SysOp{sysop::Grant{tool, reason}}, {}, stop);
  };
  TurnStats& stats = turn.stats();
  grants.replace_stats_records = [&stats](const std::vector<core::ToolRequestRecord>& records) {
    std::vector<store::ojson> kept;
    kept.reserve(records.size());
    for (const auto& record : records) kept.push_back(store::ojson::parse(record.dump()));
    stats.record.tool_requests = std::move(kept);
  };
  grants.clarifier = turn.setup.clarifier;
  grants.http = http;
  grants.request = turn.request();
  grants.language = turn.language();
  grants.message_texts = core::collect_message_texts(turn.conversation);
  // The earlier requests go to the clarifier with the purpose: under privacy
  // they are scrubbed like the rest of what it reads, or left out.
  if (turn.setup.privacy_clarifier)
    for (std::string& text : grants.message_texts) {
      auto scrubbed = turn.privacy ? turn.privacy->scrub_text(text) : fail("no scrubber");
      text = scrubbed ? std::move(*scrubbed) : std::string();
    }
  grants.timeout = turn.context.services.route_timeout;
  grants.stop = stop;

  const core::GrantAnswer answer = name == "find_tools"
                                       ? core::handle_find_tools(turn.tools, input, grants)
                                       : core::handle_request_tools(turn.tools, input, grants);
  stats.record.tools_granted = turn.tools.granted_names;
  return ToolAnswer{answer.text, answer.is_error};
}

// What the turn's tools reach: the grants, the task's screen and windows,
// the library and the checked operations of the computer. `http` outlives
// the turn's state.
ToolServices turn_tool_services(core::llm::HttpClient* http) {
  ToolServices services;
  services.grant_tools = [http](TurnState& t, const std::string& name, const nlohmann::json& in) {
    return grant_tool_call(t, http, name, in);
  };
  services.place_in_window = [](TurnState& t, std::uint32_t window, const std::string& title,
                                const std::string& html) -> Result<std::string> {
    core::screen::TiledScreen& screen = t.held.screen;
    TRY_VOID(
        update_screen_windows(t.app(), t.task_id, screen, window, title, html, screen.pending, t.shell()));
    // The room the person made is used by the window just placed.
    screen.pending.reset();
    return core::screen::describe_screen(screen);
  };
  services.save_windows = [](TurnState& t) { save_app_windows(t.app(), t.held); };
  services.save_citations = [](TurnState& t) { save_turn_citations(t); };
  // Every other tool is a checked operation of the computer.
  services.run_other_tool = hand_over_tool;
  services.store_generated_file = [](TurnState& t, const nlohmann::json& in, const std::string& name,
                                     const std::vector<std::uint8_t>& bytes) {
    return store_generated_file(t.app(), in, name, bytes);
  };
  services.render_pdf = [](const std::string& html, const std::string& title, const std::string& path,
                           bool landscape) -> Result<void> {
    TRY(written, render_html_to_pdf(PdfJob{PdfJob::Page::Html, html, title, path, landscape}));
    if (!written) return fail("Could not prepare the PDF.");
    return {};
  };
  return services;
}

}  // namespace

Result<void> run_turn_loop(TurnContext& context, TurnSetup& setup) {
  const std::shared_ptr<core::llm::HttpClient> http = core::llm::shared_http_client();

  // Held to the end: the steps change the conversation and its screen, and
  // views that try the lock meanwhile see the task as busy. The turn works
  // on the conversation itself, never a copy; its state is made after the
  // lock, so it is gone before the lock is let go.
  auto conversation = context.session.conversation_state.lock();
  ServicePrivacy privacy(context.services);
  TurnState turn(context, setup, *conversation);
  if (context.services.privacy_scrub) turn.privacy = &privacy;
  turn.deliver_done = [&context](TurnDone done) { context.done = std::move(done); };
  turn.services = turn_tool_services(http.get());

  // Apps named with /like-app reach the model as references in the message.
  const TurnToolsInput input{.prompts_folder = system_prompts_folder(),
                             .http = http.get(),
                             .references = core::reference_apps_block(setup.reference_apps)};
  const TurnTools tools = prepare_turn_tools(turn, input);
  if (tools.ended) return std::unexpected(Error::cancelled());

  std::vector<core::llm::ChatMessage> user;
  note_attached_pictures(user, tools.user_message, context.request.pictures);
  // A cancelled turn's dangling tool uses are repaired by the next set-up.
  return run_turn_steps(turn,
                        {.system_prompt = tools.prompt.text,
                         .tools = tools.offered,
                         .max_steps = step_limit(context.state, setup.endpoint)},
                        std::move(user.back()));
}

}  // namespace doskel::app
