// The dispatcher: finds a command by its exact name and runs it, on the
// calling (main) thread for synchronous commands, as a task of the worker
// pool for asynchronous ones. A plain object, so tests drive it without a
// window.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "commands/command_call.hpp"

namespace doskel::app {

class Runtime;

enum class CommandKind { Sync, Async };

// A command's body: its JSON answer, or an error text for the person.
using CommandResult = std::expected<nlohmann::json, std::string>;
using CommandBody = std::function<CommandResult(const CommandCall&)>;

class Dispatcher {
public:
  explicit Dispatcher(Runtime& runtime) : runtime_(runtime) {}

  void add(std::string name, CommandKind kind, CommandBody body);

  // False when no command has exactly this name; the call is then untouched.
  bool dispatch(CommandCall&& call);

  // Dispatches, and answers "Command <name> not found" for an unknown name.
  void handle(CommandCall&& call);

private:
  struct Entry {
    CommandKind kind;
    CommandBody body;
  };
  Runtime& runtime_;
  std::unordered_map<std::string, Entry> entries_;
};

// Answers a call with a body's result.
void answer(const CommandCall& call, const CommandResult& result);

}  // namespace doskel::app
