/*
 * Carries one page call from request to answer, and the order of its steps matters. A page slot
 * and the window number are checked first, then the method is matched to a connector tool or a
 * built-in operation and parsed. Invite rights are checked before the approval card appears, and
 * nothing executes until the person agrees. Only a successful result reaches the last steps, which
 * record a shown picture or put the opened app in its window.
 */
#include "app/agent/pages/widget_call.hpp"

#include <limits>
#include <variant>

#include "app/agent/approval/connector_approval.hpp"
#include "app/agent/approval/request_approval.hpp"
#include "app/connectors/connector_settings.hpp"
#include "app/connectors/connector_warm_up.hpp"
#include "app/agent/pages/page_work.hpp"
#include "app/agent/pages/shown_records.hpp"
#include "app/platform/runtime/page_call_slots.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/state/app_state.hpp"
#include "app/agent/tools/ops/operations.hpp"
#include "app/agent/tools/exec/app_exec_services.hpp"
#include "app/agent/tools/exec/tool_executor.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "base/try.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::app {
namespace {

bool is_invite_change_or_read(const sysop::SysOp& op) {
  return std::holds_alternative<sysop::InvitesList>(op) || std::holds_alternative<sysop::InvitesShow>(op) ||
         std::holds_alternative<sysop::InvitesCreate>(op) ||
         std::holds_alternative<sysop::InvitesRevoke>(op) ||
         std::holds_alternative<sysop::InvitesRevokeCode>(op);
}

// Invite codes belong to the server's administrators: a page of anyone else
// is refused before the person is shown a card.
Result<void> check_invite_rights(const AppState& state) {
  // The sign-in check comes first, so a person with only a local library is told about the missing
  // server rather than about a missing role.
  if (!state.api || !state.api->is_signed_in())
    return fail("Invite codes need a Doskel server: this library is only on this computer.");
  if (current_role(state) != AccountRole::Administrator)
    return fail("Only an administrator can manage invite codes.");
  return {};
}

// Answers the window the call asks for; a window past the next one to open
// or a screen held by a turn is refused before anything runs.
Result<std::uint64_t> check_window(AppState& state, std::uint64_t task, const nlohmann::json& args) {
  // Without a usable higher number the window is 0, which needs no screen and so skips the session
  // and its lock.
  TRY(window, core::screen::parse_window_number(args, 0));
  if (window == 0) return window;
  const std::shared_ptr<TaskSession> session = task_session(state, task);
  auto held = session->conversation_state.try_lock();
  if (!held) return fail(std::string(kWorkingOnScreen));
  // With two windows in the list, 3 is accepted as the next to open and 4 is refused; 1 and 2 name
  // windows that already exist.
  const std::uint64_t next = (*held)->screen.windows.size() + 1;
  if (window > next)
    return fail("Windows are numbered one after another: " + std::to_string(next) +
                " is the next one to open.");
  return window;
}

// Reads the id as a signed 64-bit number, or nothing when the answer is no object or its id is
// missing or not an integer.
std::optional<std::int64_t> returned_id(const tools::ojson& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  if (id == answer.end() || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    // Unsigned values need this check before the cast: 9223372036854775808 is one above the signed
    // maximum, so it gives no id instead of a negative one.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return id->get<std::int64_t>();
}

// Matches on the connector id plus an underscore: a connector "mail" that is not ready claims
// "mail_send" but not "mailbox_send".
bool names_unready_connector(const core::connectors::ConnectorRegistry& registry, std::string_view method) {
  for (const auto& connector : registry.all_connectors())
    if (!connector->is_ready() && method.starts_with(connector->connector_id() + "_")) return true;
  return false;
}

// Looks the opened app up again by the id in the answer, because the window needs its title and
// HTML. The conversation lock is tried anew, since check_window let go of it and a turn may have
// taken the screen while the person was deciding. The windows are saved only after the screen has
// changed, under the same lock.
Result<void> show_in_window(AppState& state, std::uint64_t task, std::uint64_t window,
                            const tools::ojson& answer) {
  const auto id = returned_id(answer);
  if (!id) return fail("The app library did not return an id.");
  if (!state.store) return fail("The library is not open.");
  TRY(app, state.store->get(*id));
  if (!app) return fail("There is no app #" + std::to_string(*id) + " in the library.");
  (void)state.store->touch(*id);
  const std::shared_ptr<TaskSession> session = task_session(state, task);
  auto held = session->conversation_state.try_lock();
  if (!held) return fail(std::string(kWorkingOnScreen));
  ConversationState& conversation = **held;
  TRY_VOID(update_screen_windows(state, task, conversation.screen, window, app->title, app->html,
                                 std::nullopt, false));
  save_app_windows(state, conversation);
  return {};
}

}  // namespace

Result<tools::ojson> exec_widget_call(AppState& state, Runtime* runtime, std::uint64_t task,
                                      const std::string& page, const std::string& method,
                                      const nlohmann::json& args, const WidgetCallServices& services) {
  // Held until the function returns, so the time spent waiting for the person counts against the
  // page's slots too.
  const std::shared_ptr<void> slot = take_page_call_slot("page:" + page);
  if (!slot) return fail(std::string(kTooManyPageCalls));
  std::uint64_t window = 0;
  if (method == "apps_open") {
    TRY(checked, check_window(state, task, args));
    window = checked;
  }

  const core::connectors::ConnectorRegistry* connectors = registry_for_state(state, services.connectors);
  const core::connectors::ConnectorRegistry& registry =
      connectors ? *connectors : core::connectors::empty_connector_registry();
  bool connector_tool = sysop::find_connector_for_tool(registry, method).has_value();
  // An MCP server's tools are known once it runs; a page may call one before
  // any turn has started it.
  if (!connector_tool && names_unready_connector(registry, method)) {
    // The lookup is repeated after the warm-up; if the tool is still unknown, the method goes to
    // the parser as an ordinary operation.
    warm_up_connectors(state, runtime);
    connector_tool = sysop::find_connector_for_tool(registry, method).has_value();
  }
  std::vector<store::Folder> folders;
  if (!connector_tool && state.store) folders = state.store->folders();
  // The page sends a connector tool's own arguments; the parser takes them
  // from "args", so they are put there unless the page already did.
  const bool bare = connector_tool && args.is_object() && !args.contains("args");
  // For a connector tool, {"city": "Oslo"} becomes {"args": {"city": "Oslo"}}, while an object
  // that already has "args" passes unchanged.
  TRY(op, sysop::parse_sysop(method, bare ? nlohmann::json{{"args", args}} : args, folders, registry));

  if (is_invite_change_or_read(op)) TRY_VOID(check_invite_rights(state));
  const ApprovalOptions approval =
      connectors ? connector_approval_options(state, *connectors, true, page_from_other_account(state, page))
                 : ApprovalOptions{};
  // Taken before the card is shown, so a cancel during the wait also stops the execution below. A
  // token fetched after the approval would come from a fresh source that the cancel never touched.
  const std::stop_token stop = page_work(task);
  // A quit ends the card's wait as it ends the call.
  if (!request_approval(state, task, sysop::Asker{"widget", page}, op, approval, stop))
    return fail("The user denied this action.");

  // Cancelling the task ends what its page has running, connector calls too.
  tools::ExecServices exec =
      tools::app_exec_services(state, runtime, connectors, services.call_connector, stop);
  TRY(result, tools::exec_sysop(op, exec));

  // Records the arguments as the page sent them; a failed operation has already returned through
  // TRY above.
  if (method == "http_request" || method == "folder_read" || method == "vfile_read")
    record_shown_resource(state, task, method, args, nlohmann::json(result));

  if (method == "apps_open" && window >= 1) TRY_VOID(show_in_window(state, task, window, result));
  return result;
}

}  // namespace doskel::app
