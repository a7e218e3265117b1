/*
 * Binds the names the front end calls to the functions that steer a task's turn and settle its
 * questions. Each handler gets its arguments already read into their C++ types, passes them on
 * with the shared state and answers null. Of the handlers here only send_message returns an error
 * of its own. The first four work on a task id or, like the resolve commands, on the id of one
 * question.
 */
#include "app/commands/turn_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/turn/turn_control.hpp"
#include "app/agent/approval/approval_cleanup.hpp"
#include "app/agent/approval/approval_decision.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/midi/midi_sessions.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/state/events/task_events.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

void register_turn_commands(Dispatcher& dispatcher) {
  dispatcher.add("cancel", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   cancel_task_turn(ctx.state, task);
                   // Sent whether or not a turn was running: the view leaves its
                   // waiting state either way.
                   (void)emit_cancelled(task);
                   return nullptr;
                 });

  // The turn is stopped before the session is removed. What is kept elsewhere under the same task
  // id goes after it: pages, approvals and MIDI clients. State that gains another per-task table
  // needs its clean-up added here, or entries outlive the closed task.
  dispatcher.add("close_task", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   cancel_task_turn(ctx.state, task);
                   remove_task_session(ctx.state, task);
                   ctx.state.pages.forget_owner_pages(task);
                   approval_forget_task(ctx.state.approvals, task);
                   // The MIDI part may be absent; then there are no clients to release.
                   if (ctx.state.midi) midi_release_task_clients(*ctx.state.midi, task);
                   return nullptr;
                 });

  // The task itself stays: unlike close_task, this does not remove the session, and the id remains
  // in use.
  dispatcher.add("new_conversation", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   start_new_conversation(ctx.state, task);
                   ctx.state.shown_tasks.clear(task);
                   return nullptr;
                 });

  // The answer is null whatever the id turns out to be, so the caller learns nothing here about
  // whether a question was waiting.
  dispatcher.add("resolve_approval", args(arg<std::string>("id"), arg<ApprovalDecision>("decision")),
                 [](CommandContext& ctx, std::string id, ApprovalDecision decision) -> CommandResult {
                   resolve_approval_body(ctx.state, id, decision);
                   return nullptr;
                 });

  // A missing appId is passed on as an empty optional, not turned into 0 or refused here.
  dispatcher.add(
      "resolve_choice", args(arg<std::string>("id"), arg<std::optional<std::int64_t>>("appId")),
      [](CommandContext& ctx, std::string id, std::optional<std::int64_t> app_id) -> CommandResult {
        resolve_choice_body(ctx.state, id, app_id);
        return nullptr;
      });

  dispatcher.add("resolve_tool_review", args(arg<std::string>("id"), arg<std::vector<std::string>>("on")),
                 [](CommandContext& ctx, std::string id, std::vector<std::string> on) -> CommandResult {
                   resolve_tool_review_body(ctx.state, id, std::move(on));
                   return nullptr;
                 });

  dispatcher.add("resolve_part_review", args(arg<std::string>("id"), arg<std::vector<std::uint64_t>>("on")),
                 [](CommandContext& ctx, std::string id, std::vector<std::uint64_t> on) -> CommandResult {
                   resolve_part_review_body(ctx.state, id, std::move(on));
                   return nullptr;
                 });
}

void register_send_message(Dispatcher& dispatcher, SpawnTurn spawn) {
  dispatcher.add("send_message", record<SendMessage>(),
                 [spawn = std::move(spawn)](CommandContext& ctx, SendMessage message) -> CommandResult {
                   // Null means that the turn was started, not that it has finished. The closure
                   // keeps `spawn` and lends it to each call, so one function serves all messages.
                   if (auto started = build_user_message(ctx.state, ctx.runtime, std::move(message), spawn);
                       !started)
                     return std::unexpected(started.error());
                   return nullptr;
                 });
}

}  // namespace doskel::app
