#include "app/state/library_store.hpp"
#include "app/commands/library/library_commands.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/library/app_briefs.hpp"
#include "app/library/apps_page_fallback.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "store/store/records/record_json.hpp"
#include "store/store/records/record_text.hpp"

namespace doskel::app {

namespace {

using store::ojson;

// Without `limit` the briefs reach every app a person could have.
constexpr std::uint64_t kAllBriefs = 1'000'000;

ojson summaries_json(const std::vector<store::AppSummary>& apps) {
  ojson out = ojson::array();
  for (const auto& app : apps) out.push_back(store::write_record(app));
  return out;
}

ojson thumbs_json(const std::vector<std::pair<std::int64_t, std::string>>& rows) {
  ojson out = ojson::object();
  for (const auto& [id, text] : rows) out[std::to_string(id)] = text;
  return out;
}

// The store's own page, or one computed from the whole library when the
// store cannot page; as JSON text, since a page is written once and sent on.
Result<std::string> apps_page(store::Store& store, const store::AppsQuery& query) {
  if (auto page = store.apps_page(query)) return store::write_json_text(*page);
  auto categories = store.categories();
  auto apps = store.list_apps();
  if (!apps) return std::unexpected(apps.error());
  return store::write_json_text(
      fallback_apps_page(query, categories ? *categories : std::vector<std::string>{}, std::move(*apps)));
}

Result<std::string> app_briefs(store::Store& store, std::uint64_t limit) {
  auto apps = app_briefs_or_list(store, limit);
  if (!apps) return std::unexpected(apps.error());
  return store::write_json_text(*apps);
}

Result<ojson> app_thumbs(store::Store& store, const std::optional<std::vector<std::int64_t>>& ids) {
  if (!ids) {
    auto rows = store.app_thumbs();
    if (!rows) return std::unexpected(rows.error());
    return thumbs_json(*rows);
  }
  ojson out = ojson::object();
  for (const std::int64_t id : *ids) {
    auto thumb = store.app_thumb(id);
    if (!thumb) return std::unexpected(thumb.error());
    if (*thumb) out[std::to_string(id)] = **thumb;
  }
  return out;
}

void send(Reply& reply, const Result<ojson>& result) { answer(reply, result); }

void send(Reply& reply, Result<std::string> json) {
  if (json)
    reply.resolve_json(std::move(*json));
  else
    reply.reject_text(json.error().message);
}

// The body runs on the blocking pool (its row says so) and answers from
// there, so its answer is written beside the store's work, never on the
// main thread.
template <typename Work>
CommandResult answer_from_pool(CommandContext& ctx, Work work) {
  TRY(lib, library_store(ctx.state));
  auto reply = ctx.defer();
  try {
    send(*reply, work(*lib));
  } catch (const std::exception& failure) {
    reply->reject_text(failure.what());
  }
  return nullptr;
}

}  // namespace

void register_library_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_apps", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    TRY(apps, lib->list_apps());
    return summaries_json(apps);
  });

  dispatcher.add("list_categories", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    TRY(categories, lib->categories());
    return ojson(categories);
  });

  dispatcher.add("list_apps_page", args(arg<nlohmann::json>("query")),
                 [](CommandContext& ctx, nlohmann::json raw) -> CommandResult {
                   auto query = store::read_record<store::AppsQuery>(ojson(raw));
                   if (!query) return fail(ctx.arguments().invalid("query", query.error().message));
                   return answer_from_pool(
                       ctx, [&query](store::Store& store) { return apps_page(store, *query); });
                 });

  dispatcher.add("list_app_briefs", args(arg<std::optional<std::uint64_t>>("limit")),
                 [](CommandContext& ctx, std::optional<std::uint64_t> limit) -> CommandResult {
                   return answer_from_pool(ctx, [limit = limit.value_or(kAllBriefs)](store::Store& store) {
                     return app_briefs(store, limit);
                   });
                 });

  dispatcher.add("app_thumbs", args(arg<std::optional<std::vector<std::int64_t>>>("ids")),
                 [](CommandContext& ctx, std::optional<std::vector<std::int64_t>> ids) -> CommandResult {
                   return answer_from_pool(ctx,
                                           [&ids](store::Store& store) { return app_thumbs(store, ids); });
                 });

  dispatcher.add("app_thumb_revs", [](CommandContext& ctx) -> CommandResult {
    return answer_from_pool(ctx, [](store::Store& store) -> Result<ojson> {
      auto rows = store.app_thumb_revs();
      if (!rows) return std::unexpected(rows.error());
      return thumbs_json(*rows);
    });
  });
}

}  // namespace doskel::app
