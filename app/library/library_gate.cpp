#include "app/library/library_gate.hpp"

#include <utility>

#include "app/agent/turn/turn_app_save.hpp"
#include "app/state/can_create_apps.hpp"
#include "app/state/app_state.hpp"
#include "app/state/model_login.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {

constexpr const char* kTurnRuns = "Still working on the previous request. Press Esc to stop it.";

struct ChosenModel {
  std::string provider;
  std::string model;
};

// Read under the settings lock, which is let go before the store is called.
ChosenModel chosen_model(const AppState& state) {
  return state.config.with([](const Config& config) {
    ChosenModel chosen;
    const auto provider = settings_provider(config);
    if (!provider) return chosen;
    chosen.provider = version_provider_id(*provider);
    chosen.model = core::llm::resolve_provider_model(config.providers, *provider).value_or("");
    return chosen;
  });
}

}  // namespace

Result<std::int64_t> require_task_app(AppState& state, std::uint64_t task) {
  auto session = task_session(state, task);
  auto held = session->conversation_state.try_lock();
  if (!held) return fail(kTurnRuns);
  if (!(*held)->current_app) return fail("Open or build an app first.");
  return (*held)->current_app->id;
}

Result<std::int64_t> library_insert_app(AppState& state, const std::string& request, const std::string& title,
                                        const std::string& html) {
  if (auto allowed = check_can_create_apps(state); !allowed) return std::unexpected(allowed.error());
  if (!state.store) return fail("The library is not available.");
  const ChosenModel chosen = chosen_model(state);
  const std::string& kept_request = trim_unicode_space(request).empty() ? title : request;
  return state.store->insert_app(kept_request, title, html, chosen.provider, chosen.model, "");
}

Result<LibraryEntry> library_find_or_add_html(AppState& state, const std::string& request,
                                              const std::string& title, const std::string& html) {
  if (!state.store) return fail("The library is not available.");
  auto found = state.store->find_by_html(html);
  if (!found) return std::unexpected(found.error());
  if (*found) return LibraryEntry{**found, false};
  auto added = library_insert_app(state, request, title, html);
  if (!added) return std::unexpected(added.error());
  return LibraryEntry{*added, true};
}

Result<LibraryEntry> library_take_in_page(AppState& state, const std::string& request,
                                          const std::string& title, const std::string& html) {
  if (!state.store) return fail("The library is not available.");
  if (auto allowed = check_can_create_apps(state); !allowed) {
    // A page already kept needs no right to create apps.
    auto found = state.store->find_by_html(html);
    if (!found) return std::unexpected(found.error());
    if (*found) return LibraryEntry{**found, false};
    return std::unexpected(allowed.error());
  }
  const ChosenModel chosen = chosen_model(state);
  const std::string& kept_request = trim_unicode_space(request).empty() ? title : request;
  auto entry = state.store->add_page_with_request(kept_request, title, html, chosen.provider, chosen.model);
  if (!entry) return std::unexpected(entry.error());
  return LibraryEntry{entry->id, entry->added};
}

}  // namespace doskel::app
