#include "app/state/library_store.hpp"
#include "app/commands/library/history_commands.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/library/app_briefs.hpp"
#include "app/state/app_state.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::app {

namespace {

using store::ojson;

// The history window and the suggestions read at most this many; the apps'
// limit stands for no limit.
constexpr std::uint64_t kThreadLimit = 500;
constexpr std::uint64_t kPromptLimit = 500;
// The box shows a handful; more than this is never asked for.
constexpr std::uint64_t kMostSuggestedApps = 50;
// A store that cannot pick the apps itself has them all listed once.
constexpr std::uint64_t kAllApps = 1'000'000;

// The earlier requests the arrows step through and the typed text is
// matched against. The saved apps are asked for as the person types
// (suggest_apps): listing them all here sent the whole library after every
// request.
Result<ojson> load_suggest_data(store::Store& store) {
  TRY(prompts, store.recent_prompts(kPromptLimit));
  return ojson{{"prompts", prompts}};
}

// Saved apps whose title holds the typed text, most recently used first,
// each request once.
Result<ojson> load_suggested_apps(store::Store& store, const std::string& typed, std::uint64_t limit) {
  const std::string needle = unicode_lower_lossy(trim_unicode_space(typed));
  limit = std::min(limit, kMostSuggestedApps);
  ojson listed = ojson::array();
  if (needle.empty() || limit == 0) return listed;
  auto picked = store.suggest_apps(needle, limit);
  if (!picked) {
    // The same pick over the whole list.
    TRY(apps, app_briefs_or_list(store, kAllApps));
    std::set<std::string> given;
    picked = std::vector<store::AppSummary>{};
    for (auto& app : apps) {
      if (picked->size() == limit) break;
      const std::string request(trim_unicode_space(app.prompt));
      if (request.empty() || request[0] == '/' || request[0] == '\\') continue;
      if (unicode_lower_lossy(app.title).find(needle) == std::string::npos) continue;
      if (given.insert(request).second) picked->push_back(std::move(app));
    }
  }
  for (const auto& app : *picked) listed.push_back(store::write_record(app));
  return listed;
}

}  // namespace

void register_history_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_prompt_threads", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    TRY(threads, lib->prompt_threads(kThreadLimit));
    ojson out = ojson::array();
    for (const auto& thread : threads) out.push_back(store::write_record(thread));
    return out;
  });

  dispatcher.add("delete_prompt", args(arg<std::string>("text"), arg<bool>("thread")),
                 [](CommandContext& ctx, std::string text, bool thread) -> CommandResult {
                   TRY(lib, library_store(ctx.state));
                   TRY(deleted, lib->delete_prompt(text, thread));
                   return deleted;
                 });

  dispatcher.add("get_suggest_data", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    return CommandResult(load_suggest_data(*lib));
  });

  dispatcher.add("suggest_apps", args(arg<std::string>("typed"), arg<std::uint64_t>("limit")),
                 [](CommandContext& ctx, std::string typed, std::uint64_t limit) -> CommandResult {
                   TRY(lib, library_store(ctx.state));
                   return CommandResult(load_suggested_apps(*lib, typed, limit));
                 });
}

}  // namespace doskel::app
