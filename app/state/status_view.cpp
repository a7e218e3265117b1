#include "app/state/status_view.hpp"

#include <algorithm>
#include <array>

#include "app/platform/settings/desktop_language.hpp"
#include "app/platform/settings/build_settings.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/platform/settings/library_place.hpp"
#include "app/state/app_state.hpp"
#include "app/state/clarifier_login.hpp"
#include "app/state/model_login.hpp"
#include "core/llm/provider.hpp"
#include "core/llm/provider_keys.hpp"
#include "base/text/utf8.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::app {
namespace {

using ordered = nlohmann::ordered_json;

bool is_custom_id(std::string_view id) { return id == "custom" || id.starts_with("custom:"); }

std::string role_text(AccountRole role) {
  switch (role) {
    case AccountRole::Administrator:
      return "administrator";
    case AccountRole::PowerUser:
      return "power-user";
    case AccountRole::VerifiedUser:
      return "verified-user";
    case AccountRole::User:
      return "user";
    case AccountRole::Guest:
      break;
  }
  return "guest";
}

namespace llm = core::llm;

// The built-in providers in their fixed order, then the custom ones of the
// settings in key order.
std::vector<llm::Provider> listed_providers(const Config& config) {
  std::vector<llm::Provider> list = llm::builtin_providers();
  for (const auto& [key, entry] : config.providers) {
    if (!is_custom_id(key)) continue;
    if (auto provider = llm::parse_provider(key)) list.push_back(*provider);
  }
  return list;
}

// A model in the provider's settings; the built-in default is not one.
bool model_in_settings(const Config& config, const llm::Provider& provider) {
  const auto model = llm::find_provider_settings(config.providers, provider).model;
  return model && !utf8_is_blank(*model);
}

}  // namespace

const std::vector<InterfaceLanguage> INTERFACE_LANGUAGES = {
    {"en", "English"},
    {"de", "German (informal: address the user as \"du\")"},
    {"de-formal", "German (formal: address the user as \"Sie\")"},
    {"fr", "French (France: address the user as \"vous\")"},
    {"fr-ca", "French (Canada, Qu\u00e9bec usage: address the user as \"vous\")"},
    {"pt",
     "European Portuguese (Portugal, pt-PT spelling and vocabulary: address the user formally, as "
     "\"voc\u00ea\" "
     "or impersonally)"},
    {"pt-informal",
     "European Portuguese (Portugal, pt-PT spelling and vocabulary, informal: address the user as \"tu\")"},
    {"pt-br", "Brazilian Portuguese (pt-BR spelling and vocabulary: address the user as \"voc\u00ea\")"},
    {"nl", "Dutch (informal: address the user as \"je\"/\"jij\")"},
    {"nl-formal", "Dutch (formal: address the user as \"u\")"},
    {"es", "Spanish (neutral, informal: address the user as \"t\u00fa\")"},
    {"es-formal", "Spanish (neutral, formal: address the user as \"usted\")"},
};

bool is_interface_language(std::string_view code) {
  return std::any_of(INTERFACE_LANGUAGES.begin(), INTERFACE_LANGUAGES.end(),
                     [&](const InterfaceLanguage& language) { return language.code == code; });
}

std::string interface_language_of(const Config& config) {
  // A code the settings file holds but no interface language has counts as
  // no choice.
  return config.language && is_interface_language(*config.language) ? *config.language
                                                                    : desktop_interface_language();
}

StatusView build_status_view(const AppState& state) {
  const Config config = state.config.get();
  const AccountRole role = current_role(state);
  const bool admin = role == AccountRole::Administrator;
  StatusView view;
  view.version = std::string(kVersion);

  // Provider entries: only the selected provider can be logged in.
  const std::optional<llm::Provider> selected = settings_provider(config);
  for (const llm::Provider& provider : listed_providers(config)) {
    ProviderEntry entry;
    entry.id = std::string(provider.id());
    entry.label = llm::provider_label(config.providers, provider);
    entry.custom = is_custom_id(entry.id);
    entry.needs_key = llm::provider_requires_key(provider);
    if (selected && *selected == provider) {
      entry.logged_in = !entry.needs_key || llm::provider_api_key(provider).has_value();
    }
    entry.base_url = llm::provider_base_url(config.providers, provider);
    entry.default_base_url = entry.custom ? std::string() : llm::provider_base_url({}, provider);
    entry.model = llm::resolve_provider_model(config.providers, provider);
    entry.max_steps = provider_max_steps(config.providers, entry.id);
    view.providers.push_back(std::move(entry));
  }

  // Server logins and the shown provider.
  const std::optional<ModelLogin> official = state.model_login.get();
  const std::optional<ModelLogin> login = server_model_login(state, config);
  view.official_login = official.has_value();
  if (official && !official->model.empty()) view.server_model = official->model;
  view.own_login = view.official_login && !login;
  view.model_from_server = login && !login->model.empty();

  const std::optional<llm::Provider> from_login = login ? llm::parse_provider(login->provider) : std::nullopt;
  if (login && from_login) {
    const llm::Provider& shown = *from_login;
    view.provider = std::string(shown.id());
    view.provider_label = llm::provider_label(config.providers, shown);
    view.base_url =
        !login->base_url.empty() ? login->base_url : llm::provider_base_url(config.providers, shown);
    if (!login->model.empty())
      view.model = login->model;
    else if (admin)
      view.model = llm::resolve_provider_model(config.providers, shown);
    view.model_chosen = !login->model.empty() || (admin && model_in_settings(config, shown));
    view.logged_in = !llm::provider_requires_key(shown) || !login->api_key.empty();
  } else if (selected) {
    view.provider = std::string(selected->id());
    view.provider_label = llm::provider_label(config.providers, *selected);
    view.model = llm::resolve_provider_model(config.providers, *selected);
    view.model_chosen = model_in_settings(config, *selected);
    view.base_url = llm::provider_base_url(config.providers, *selected);
    for (const ProviderEntry& entry : view.providers)
      if (entry.id == selected->id() && entry.logged_in) view.logged_in = true;
  }
  view.ready = view.logged_in && view.model.has_value() && view.base_url && !view.base_url->empty();

  view.effort = config.effort;
  view.multitask = config.multitask;
  view.auto_fix = config.auto_fix;
  view.coach = config.coach;
  view.coach_ask = config.coach_ask;
  view.coach_clarifier = config.coach_clarifier;
  view.stub_app_images = config.stub_app_images;
  view.error_reports = config.error_reports;
  view.language = config.language;
  view.interface_language = interface_language_of(config);
  view.inbox_check_minutes = std::clamp<std::uint32_t>(config.inbox_check_minutes, 3, 1440);
  view.web_image_kb = std::clamp<std::uint32_t>(config.web_image_kb, 10, 150);

  // Server features, the account and its sign-in.
  const auto& api = state.api;
  const bool signed_in = api ? api->is_signed_in() : true;
  view.ratings = api ? api->ratings() : true;
  view.chat = api ? api->chat() : true;
  view.mail = api && signed_in ? api->mail() : false;

  view.busy = state.tasks.any_busy();
  view.unconfirmed = needs_email_confirmation(state, config);
  if (admin) view.own_clarifier = config.clarifier;
  if (const auto clarifier = clarifier_for_user(state)) view.clarifier_model = clarifier->model();

  view.config_path = config_file_path().string();
  if (state.store) {
    view.storage = state.store->store_kind();
    view.storage_location = state.store->store_location();
  }
  if (config.storage) view.api_url = config.storage->api_url;
  view.offline =
      state.host_mode == StorageMode::local || (config.storage && config.storage->mode == StorageMode::local);

  const std::optional<AuthUser> account = state.account.get();
  // Without a client the web session alone tells; no web session is kept by this build.
  view.has_account = api ? signed_in : false;
  if (api) {
    if (account && signed_in) view.me = AccountName{account->name, account->email};
  } else if (const std::optional<AuthUser> web = state.web_account.get()) {
    view.me = AccountName{web->name, web->email};
  }
  view.auth.required = api != nullptr;
  view.auth.signed_in = signed_in;
  if (account && (!api || signed_in))
    view.auth.user = AuthUserView{account->id, account->email, account->name, role_text(account->role)};
  if (api) view.auth.providers = api->auth();
  view.role = role_text(role);
  return view;
}

SettingsView build_settings_view(const AppState& state) {
  SettingsView view;
  view.window_columns = state.config.with([](const Config& config) { return config.window_columns; });
  if (state.store) {
    view.allowed_hosts = state.store->allowed_hosts();
    view.saved_apps = state.store->count_apps().value_or(0);
    view.library_path = state.store->store_location();
    view.storage = state.store->store_kind();
  }
  view.max_upload_mb = state.api ? static_cast<double>(state.api->max_upload()) / 1048576.0 : 25.0;
  return view;
}

ordered to_json(const ProviderEntry& entry) { return store::write_record(entry); }
ordered to_json(const AccountName& name) { return store::write_record(name); }
ordered to_json(const AuthUserView& user) { return store::write_record(user); }
ordered to_json(const AuthView& auth) { return store::write_record(auth); }
ordered to_json(const ClarifierSettings& clarifier) { return store::write_record(clarifier); }

void to_json(ordered& out, const ProviderEntry& entry) { out = store::write_record(entry); }
void to_json(ordered& out, const AuthView& auth) { out = store::write_record(auth); }
void to_json(ordered& out, const StatusView& view) { out = store::write_record(view); }
void to_json(ordered& out, const SettingsView& view) { out = store::write_record(view); }

}  // namespace doskel::app
