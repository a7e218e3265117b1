/*
 * Keeps command bodies in a map by name and carries each result back through the call's reply: a
 * value resolves it, an error text rejects it.
 */
#include "commands/dispatcher.hpp"

#include "runtime/runtime.hpp"

namespace doskel::app {

void answer(const CommandCall& call, const CommandResult& result) {
  if (result) call.reply->resolve(*result);
  else call.reply->reject_text(result.error());
}

void Dispatcher::add(std::string name, CommandKind kind, CommandBody body) {
  // A name added twice keeps the later body.
  entries_.insert_or_assign(std::move(name), Entry{kind, std::move(body)});
}

bool Dispatcher::dispatch(CommandCall&& call) {
  const auto found = entries_.find(call.name);
  if (found == entries_.end()) return false;
  const Entry& entry = found->second;
  // A Sync body has answered by the time dispatch returns. An Async task takes its own copy of the
  // body, so replacing the entry later leaves a queued call intact.
  if (entry.kind == CommandKind::Sync) {
    answer(call, entry.body(call));
    return true;
  }
  // The call moves into its task; the dispatcher returns before any of it runs.
  runtime_.post_worker([body = entry.body, call = std::move(call)] { answer(call, body(call)); });
  return true;
}

void Dispatcher::handle(CommandCall&& call) {
  auto reply = call.reply;
  const std::string name = call.name;
  if (!dispatch(std::move(call))) reply->reject_text("Command " + name + " not found");
}

}  // namespace doskel::app
