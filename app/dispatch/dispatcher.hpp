// The dispatcher: finds a command by its exact name in the command table and
// runs its handler where the table's row says (RunsOn). Bodies marked for
// the main thread run there: a synchronous one before dispatch returns, an
// asynchronous one on a later turn of the main loop. Every other body runs
// on the pool its row names, the blocking pool or the worker pool, and its
// answer is posted back to the main thread, so the window never waits on
// the library, a file or the network. Before the body runs, the dispatcher
// reads the shared state, the command's arguments and runs the command's
// guard, all on the thread of the body. A plain object, so tests drive it
// without a window.
//
// Order: calls are handed to the pools in the order they arrive and start
// in that order, but pool bodies run side by side and answer as they end,
// as asynchronous ones always did. Each piece of shared state is changed
// under its own lock, so two calls never see each other half done; a page
// that needs one call's effect before the next awaits the first answer.
//
// A subsystem registers the handlers of its commands:
//
//   dispatcher.add("set_language", args(arg<std::optional<std::string>>("language")),
//                  [](CommandContext& ctx, std::optional<std::string> language) -> CommandResult {
//                    ...   // ctx.state is the AppState
//                  });
//
// `token` (or `key` for the desktop-widget commands) is read and checked by
// the dispatcher; a body only declares the arguments it uses. Names in the
// table without a handler yet answer "Command <name> not found". Handlers
// are registered at start-up (register_commands), before the first call:
// the handler map is not locked. dispatch and handle are called on the main
// thread.
#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/args.hpp"
#include "app/dispatch/command_call.hpp"
#include "app/dispatch/command_table.hpp"
#include "base/error.hpp"

namespace doskel::app {

class Runtime;
struct AppState;

// A command's body: its JSON answer, or an error text for the person.
using CommandResult = Result<nlohmann::ordered_json>;
using CommandBody = std::function<CommandResult(const CommandCall&)>;

// What a running command reaches.
class CommandContext {
 public:
  CommandContext(AppState& state, const CommandCall& call, Runtime& runtime, const CommandSpec& spec)
      : state(state), call(call), runtime(runtime), spec(spec) {}

  AppState& state;
  const CommandCall& call;
  Runtime& runtime;
  const CommandSpec& spec;

  // For a body that answers later (after handing work elsewhere): the reply
  // to answer; the body's own result is then ignored.
  std::shared_ptr<Reply> defer() {
    deferred_ = true;
    return call.reply;
  }
  bool deferred() const { return deferred_; }

  ArgReader arguments() const { return ArgReader(spec.name, call.args.get()); }

  // Reads what the guard needs (the token, or a desktop widget's key); an
  // argument error when it is missing or not a text.
  Result<void> read_guard_arguments();
  // Runs the command's guard on what read_guard_arguments read.
  Result<void> guard() const;

 private:
  bool deferred_ = false;
  std::string token_;
  std::string widget_key_;
};

// One argument a handler declares: its key, and whether it may be left out.
struct DeclaredArg {
  std::string key;
  bool optional = false;
};

class Dispatcher {
 public:
  explicit Dispatcher(Runtime& runtime) : runtime_(runtime) {}

  // The setup registers the state once it is built; until then every
  // command is refused at its state argument and no role filter applies.
  void register_state(AppState& state) { state_.store(&state); }
  AppState* state() const { return state_.load(); }

  // Registers the handler of a command of the table with its declared
  // arguments, read in order before the guard runs. A name that is not in
  // the table registers nothing, answers false and is kept in stray_names().
  template <typename F, typename... T>
  bool add(std::string_view name, ArgList<T...> declared, F body) {
    return install(name, std::nullopt, keys_of(declared),
                   [declared, body = std::move(body)](CommandContext& ctx) -> CommandResult {
                     if (auto read = ctx.read_guard_arguments(); !read)
                       return std::unexpected(std::move(read.error()));
                     const ArgReader reader = ctx.arguments();
                     std::tuple<T...> values;
                     std::optional<std::string> error;
                     read_each(reader, declared, values, error, std::index_sequence_for<T...>{});
                     if (error) return std::unexpected(std::move(*error));
                     if (auto allowed = ctx.guard(); !allowed)
                       return std::unexpected(std::move(allowed.error()));
                     return std::apply(
                         [&](auto&... value) -> CommandResult { return body(ctx, std::move(value)...); },
                         values);
                   });
  }

  // The same for a command whose arguments are one described record: the
  // body receives it whole.
  template <store::Described R, typename F>
  bool add(std::string_view name, Record<R>, F body) {
    return install(name, std::nullopt, keys_of<R>(),
                   [body = std::move(body)](CommandContext& ctx) -> CommandResult {
                     if (auto read = ctx.read_guard_arguments(); !read)
                       return std::unexpected(std::move(read.error()));
                     auto record = ctx.arguments().read_record<R>();
                     if (!record) return std::unexpected(std::move(record.error()));
                     if (auto allowed = ctx.guard(); !allowed)
                       return std::unexpected(std::move(allowed.error()));
                     return body(ctx, std::move(*record));
                   });
  }

  template <typename F>
    requires std::is_invocable_v<F&, CommandContext&> bool
  add(std::string_view name, F body) {
    return add(name, ArgList<>{},
               [body = std::move(body)](CommandContext& ctx) -> CommandResult { return body(ctx); });
  }

  // A body that sees only the call; `kind` must agree with the table.
  bool add(std::string name, CommandKind kind, CommandBody body);

  // A hook of the end-to-end tests, registered only when the program runs
  // under automation: outside the command table, with no guard. A name of
  // the table is refused.
  bool add_automation(std::string name, CommandKind kind, CommandBody body,
                      RunsOn runs_on = RunsOn::Blocking);

  const std::vector<std::string>& stray_names() const { return stray_; }
  bool has_handler(std::string_view name) const { return entries_.contains(std::string(name)); }

  // The argument keys a handler reads by declaration, in order; none when
  // there is no handler or its body reads the call itself.
  std::optional<std::vector<DeclaredArg>> declared_args(std::string_view name) const;

  // False when no command of the table with a handler has exactly this
  // name; the call is then untouched.
  bool dispatch(CommandCall&& call);

  // The command handler: the role filter, then dispatch; answers
  // "Command <name> not found" for a name it does not handle.
  void handle(CommandCall&& call);

 private:
  using Runner = std::function<CommandResult(CommandContext&)>;
  struct Entry {
    const CommandSpec* spec;
    Runner run;
    std::optional<std::vector<DeclaredArg>> declared;
  };

  // A record's keys; a field may be left out unless its presence is required.
  template <store::Described R>
  static std::vector<DeclaredArg> keys_of() {
    return std::apply(
        [](const auto&... field) {
          return std::vector<DeclaredArg>{
              DeclaredArg{std::string(field.key), field.presence != store::Presence::required}...};
        },
        store::Shape<R>::fields);
  }

  template <typename... T>
  static std::vector<DeclaredArg> keys_of(const ArgList<T...>& declared) {
    return std::apply(
        [](const auto&... one) {
          return std::vector<DeclaredArg>{
              DeclaredArg{std::string(one.key),
                          args_detail::IsOptional<typename std::decay_t<decltype(one)>::type>::value}...};
        },
        declared);
  }

  template <typename... T, std::size_t... I>
  static void read_each(const ArgReader& reader, const ArgList<T...>& declared, std::tuple<T...>& values,
                        std::optional<std::string>& error, std::index_sequence<I...>) {
    (
        [&] {
          if (error) return;
          auto got = reader.read<T>(std::get<I>(declared).key);
          if (got)
            std::get<I>(values) = std::move(*got);
          else
            error = std::move(got.error().message);
        }(),
        ...);
  }

  bool install(std::string_view name, std::optional<CommandKind> expected_kind,
               std::optional<std::vector<DeclaredArg>> declared, Runner run);
  // The entry's result, or nothing when the body answers later itself.
  static std::optional<CommandResult> run_entry(AppState* state, Runtime& runtime, const CommandSpec& spec,
                                                const Runner& run, CommandCall& call);

  Runtime& runtime_;
  std::atomic<AppState*> state_{nullptr};
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> stray_;
  std::deque<std::pair<std::string, CommandSpec>> automation_specs_;  // names kept alive for their specs
};

// Answers a reply with a body's result.
void answer(Reply& reply, const CommandResult& result);

// A body's text, or its failure, as the command's answer.
CommandResult text_answer(Result<std::string> answer);

}  // namespace doskel::app
