#include "app/library/reshow_app.hpp"

#include <optional>
#include <utility>

#include "app/agent/turn/saved_apps/saved_app_screen.hpp"
#include "app/library/open_library_app.hpp"
#include "app/state/app_state.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::app {

namespace {

struct AppAsKept {
  SavedApp app;
  std::string request;
};

Result<AppAsKept> read_current(store::Store& store, std::int64_t id) {
  auto cached = store.get(id);
  if (!cached) return std::unexpected(cached.error());
  if (!*cached) return fail("That app is no longer in the library.");
  AppAsKept current{saved_app_from_cache(**cached), ""};
  if (auto meta = store.meta(id); meta && *meta)
    current.request = doskel::store::chain_first_request((*meta)->prompt);
  return current;
}

}  // namespace

Result<OpenedApp> show_current_version(AppState& state, std::uint64_t task, std::int64_t app,
                                       const std::string& message) {
  if (!state.store) return fail("The library is not available.");
  auto current = Result<AppAsKept>(read_current(*state.store, app));
  if (!current) return std::unexpected(current.error());
  show_app_in_task(state, task, current->app, current->request, message);
  return OpenedApp{current->app.title, current->request, ""};
}

std::string reshow_app_in_task(AppState& state, std::uint64_t task, std::int64_t app,
                               const std::string& message) {
  auto shown = show_current_version(state, task, app, message);
  return shown ? shown->prompt : std::string();
}

}  // namespace doskel::app
