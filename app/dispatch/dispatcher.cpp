/*
 * Takes a call through the role filter to its handler and brings the result back to the reply.
 * handle refuses by role, dispatch finds the entry and picks the thread, and run_entry builds a
 * CommandContext there and turns standard exceptions into failures. Handlers of table commands
 * read the guard's arguments before they run the guard, and reach the body only when both succeed.
 */
#include "app/dispatch/dispatcher.hpp"

#include "base/text/ascii.hpp"
#include "base/try.hpp"

#include <exception>

#include "app/dispatch/guards.hpp"
#include "app/dispatch/role_filter.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {
namespace {

bool needs_token(Guard guard) {
  return guard == Guard::Full || guard == Guard::TokenAndVault || guard == Guard::Token ||
         guard == Guard::Status;
}

// Scans instead of using the map's find because header names match in any case: "X-Token" answers
// for "x-token". A missing header gives an empty string.
std::string header_value(const CommandCall& call, std::string_view name) {
  for (const auto& [key, value] : call.headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return {};
}

}  // namespace

void answer(Reply& reply, const CommandResult& result) {
  if (result)
    reply.resolve(*result);
  else
    reply.reject_text(result.error().message);
}

// The text becomes a JSON string and is not parsed: {"a":1} reaches the page as quoted text, not
// as an object.
CommandResult text_answer(Result<std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return nlohmann::ordered_json(std::move(*answer));
}

Result<void> CommandContext::read_guard_arguments() {
  if (needs_token(spec.guard)) {
    // Raw-body commands carry their token in a header; a missing header is no token.
    if (spec.raw_body) {
      token_ = header_value(call, "x-token");
      return {};
    }
    TRY(token, arguments().read<std::string>("token"));
    token_ = std::move(token);
  } else if (spec.guard == Guard::DesktopWidget) {
    TRY(key, arguments().read<std::string>("key"));
    widget_key_ = std::move(key);
  }
  return {};
}

// Must follow read_guard_arguments: before it, the token and key are still empty. GuardInput only
// views these strings, which the context keeps alive during the check.
Result<void> CommandContext::guard() const {
  return run_guard(spec.guard, state, GuardInput{token_, call.window, widget_key_});
}

bool Dispatcher::install(std::string_view name, std::optional<CommandKind> expected_kind,
                         std::optional<std::vector<DeclaredArg>> declared, Runner run) {
  // An empty expected_kind skips the comparison, as the templated add overloads do. Registering a
  // name again replaces its earlier handler.
  const CommandSpec* spec = find_command(name);
  if (!spec || (expected_kind && *expected_kind != spec->kind)) {
    stray_.emplace_back(name);
    return false;
  }
  entries_.insert_or_assign(std::string(name), Entry{spec, std::move(run), std::move(declared)});
  return true;
}

// Nothing means no handler or no declaration; a handler declared with no arguments gives an empty
// list instead.
std::optional<std::vector<DeclaredArg>> Dispatcher::declared_args(std::string_view name) const {
  const auto found = entries_.find(std::string(name));
  if (found == entries_.end()) return std::nullopt;
  return found->second.declared;
}

bool Dispatcher::add(std::string name, CommandKind kind, CommandBody body) {
  return install(name, kind, std::nullopt, [body = std::move(body)](CommandContext& ctx) -> CommandResult {
    TRY_VOID(ctx.read_guard_arguments());
    TRY_VOID(ctx.guard());
    return body(ctx.call);
  });
}

bool Dispatcher::add_automation(std::string name, CommandKind kind, CommandBody body, RunsOn runs_on) {
  // Table names are refused so that a hook, which has no guard, cannot replace a guarded command.
  if (find_command(name)) {
    stray_.push_back(std::move(name));
    return false;
  }
  // The spec's name is a view of the string stored beside it, and the entry points at the spec. A
  // deque keeps its elements in place when it grows at the end; a vector would move them and leave
  // both dangling.
  auto& [kept_name, spec] = automation_specs_.emplace_back(std::move(name), CommandSpec{});
  spec = CommandSpec{kept_name, kind, Guard::None, false, runs_on};
  entries_.insert_or_assign(kept_name,
                            Entry{&spec, [body = std::move(body)](CommandContext& ctx) -> CommandResult {
                                    return body(ctx.call);
                                  }});
  return true;
}

std::optional<CommandResult> Dispatcher::run_entry(AppState* state, Runtime& runtime, const CommandSpec& spec,
                                                   const Runner& run, CommandCall& call) {
  if (!state)
    return fail("invalid args `state` for command `" + call.name +
                "`: the application state is not registered yet");
  CommandContext context(*state, call, runtime, spec);
  try {
    CommandResult result = run(context);
    // Checked only after a normal return: a body that throws after defer() is still answered with
    // the failure, and a later answer through the deferred reply then does nothing.
    if (context.deferred()) return std::nullopt;
    return result;
  } catch (const std::exception& error) {
    // A fault in a body is that call's failure, never the program's end.
    return fail("The command " + call.name + " failed: " + error.what());
  }
}

bool Dispatcher::dispatch(CommandCall&& call) {
  const auto found = entries_.find(call.name);
  if (found == entries_.end()) return false;
  const Entry& entry = found->second;
  const CommandSpec& spec = *entry.spec;
  // Runs in place, so the reply is answered before dispatch returns unless the body deferred it.
  if (spec.runs_on == RunsOn::Main && spec.kind == CommandKind::Sync) {
    if (auto result = run_entry(state_.load(), runtime_, spec, entry.run, call)) answer(*call.reply, *result);
    return true;
  }
  // The call moves into its task; the dispatcher returns before any of it
  // runs. The task holds nothing of the dispatcher itself.
  if (spec.runs_on == RunsOn::Main) {
    // The handler is copied and the state pointer is read now, not when the task runs: a call
    // queued before register_state is refused even if the state arrives meanwhile.
    runtime_.post_main([state = state_.load(), runtime = &runtime_, spec = &spec, run = entry.run,
                        call = std::move(call)]() mutable {
      if (auto result = run_entry(state, *runtime, *spec, run, call)) answer(*call.reply, *result);
    });
    return true;
  }
  auto task = [state = state_.load(), runtime = &runtime_, spec = &spec, run = entry.run,
               call = std::move(call)]() mutable {
    auto result = run_entry(state, *runtime, *spec, run, call);
    // A deferred body has taken its own share of the reply, so nothing is posted here.
    if (!result) return;
    // The posted answer holds its own share of the reply, because the task and its call may be
    // gone by the time the main thread runs it.
    runtime->post_main([reply = call.reply, result = std::move(*result)] { answer(*reply, result); });
  };
  if (spec.runs_on == RunsOn::Blocking)
    runtime_.post_blocking(std::move(task));
  else if (spec.runs_on == RunsOn::PageCall)
    runtime_.post_page_call(std::move(task));
  else
    runtime_.post_worker(std::move(task));
  return true;
}

void Dispatcher::handle(CommandCall&& call) {
  if (const AppState* state = state_.load()) {
    // The role is judged before the name is looked up, so a refused call reads no arguments and
    // runs no guard. Without a registered state or an account role, the call goes straight to
    // dispatch.
    const std::uint8_t role = effective_role(*state);
    if (role != kNoAccount) {
      if (const auto refusal = command_refusal(role, call.name)) {
        call.reply->reject_text(std::string(*refusal));
        return;
      }
    }
  }
  // A call that is not dispatched is left untouched, so its name and reply are still there.
  if (!dispatch(std::move(call))) call.reply->reject_text("Command " + call.name + " not found");
}

}  // namespace doskel::app
