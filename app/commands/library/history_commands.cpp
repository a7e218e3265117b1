#include "app/commands/vfiles/library_store.hpp"
#include "app/commands/library/history_commands.hpp"

#include <string>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/commands/library/app_briefs.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::app {

namespace {

using store::ojson;

// The history window and the suggestions read at most this many; the apps'
// limit stands for no limit.
constexpr std::uint64_t kThreadLimit = 500;
constexpr std::uint64_t kPromptLimit = 500;
constexpr std::uint64_t kAllApps = 1'000'000;

Result<ojson> load_suggest_data(store::Store& store) {
  TRY(prompts, store.recent_prompts(kPromptLimit));
  TRY(apps, app_briefs_or_list(store, kAllApps));
  ojson listed = ojson::array();
  for (const auto& app : apps) listed.push_back(store::write_record(app));
  return ojson{{"prompts", prompts}, {"apps", std::move(listed)}};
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
}

}  // namespace doskel::app
