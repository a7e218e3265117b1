#include "app/commands/privacy_log_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/privacy/privacy_log.hpp"
#include "core/privacy/privacy_log_view.hpp"
#include "core/privacy/scrub.hpp"

namespace doskel::app {
namespace {

namespace privacy = core::privacy;

Result<std::shared_ptr<const privacy::PrivacyAccess>> store_access() {
  auto access = app_privacy_access();
  if (!access) return fail(privacy::privacy_cannot_open_text("Doskel is still starting."));
  return access;
}

template <typename T>
CommandResult answer(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::ordered_json(std::move(*result));
}

CommandResult privacy_log(CommandContext& ctx) {
  const bool on = any_sql_connector_privacy_on(ctx.state);
  TRY(access, store_access());
  return answer(privacy::privacy_log_list(*access, on));
}

CommandResult privacy_log_entry(CommandContext&, std::int64_t id, bool reveal) {
  TRY(access, store_access());
  return answer(privacy::privacy_log_entry(*access, id, reveal));
}

CommandResult privacy_log_search(CommandContext&, std::string query) {
  TRY(access, store_access());
  return answer(privacy::privacy_log_search(*access, query));
}

CommandResult privacy_log_clear(CommandContext&) {
  TRY(access, store_access());
  TRY_VOID(privacy::privacy_log_clear(*access));
  return nullptr;
}

}  // namespace

void register_privacy_log_commands(Dispatcher& dispatcher) {
  dispatcher.add("privacy_log", privacy_log);
  dispatcher.add("privacy_log_entry", args(arg<std::int64_t>("id"), arg<bool>("reveal")), privacy_log_entry);
  dispatcher.add("privacy_log_search", args(arg<std::string>("query")), privacy_log_search);
  dispatcher.add("privacy_log_clear", privacy_log_clear);
}

void add_privacy_log_test_commands(Dispatcher& dispatcher) {
  dispatcher.add_automation(
      "automation_privacy_log_write", CommandKind::Sync, [](const CommandCall& call) -> CommandResult {
        const auto& a = *call.args;
        const auto text_of = [&](const char* key) { return a.value(key, std::string()); };
        if (!a.is_object() || !a.contains("text") || !a["text"].is_string())
          return std::unexpected(std::string("text: the text sent"));
        TRY(access, store_access());
        // Scrubbed first, as every caller does, so the entry holds
        // placeholders the store can reveal.
        TRY(sent, privacy::privacy_scrub_text(*access, text_of("text")));
        privacy::privacy_log_write(*access, a.value("task", std::uint64_t{0}), text_of("kind"),
                                   text_of("source"), text_of("model"), sent);
        return nlohmann::ordered_json(sent);
      });
}

}  // namespace doskel::app
