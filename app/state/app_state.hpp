// The one process-wide state that every command, turn and background task
// reaches. Mutable fields sit behind their own locks or are atomic flags;
// each operation holds a lock only for a copy or a lookup.
//
// Parts that belong to subsystems built later (the desktop-widget registry,
// the model providers, the connectors) are reached through the small
// interfaces below. A state without them, and without an account-server
// client, is a local library with no desktop widget, no known model
// provider and no connector.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/account.hpp"
#include "app/state/allowed_hosts.hpp"
#include "app/platform/runtime/locked.hpp"
#include "app/state/model_login.hpp"
#include "app/state/pending_answers.hpp"
#include "app/state/shown_tasks.hpp"
#include "app/state/task_session.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "base/error.hpp"
#include "core/account/api_client.hpp"
#include "core/clarify/clarifier.hpp"
#include "core/widget/reveal_script.hpp"
#include "core/widget/widget_pages.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

namespace tools {
class WebClient;
}
class SqlResultMasker;
struct Midi;

// The account-server client, present only when the library is kept there.
using core::account::ApiClient;

// The registered desktop widgets, as far as the command guard asks.
class DesktopWidgetKeys {
 public:
  virtual ~DesktopWidgetKeys() = default;
  // One registered widget has this window label and this non-empty key.
  virtual bool matches(std::string_view window, std::string_view key) const = 0;
};

// Whether an SQL connector has privacy on for any of its saved connections.
class ConnectorPrivacy {
 public:
  virtual ~ConnectorPrivacy() = default;
  virtual bool sql_connector_privacy_on(std::string_view connector_id) const = 0;
};

enum class ApprovalDecision { Once, Session, Deny };

struct Approvals {
  PendingAnswers<ApprovalDecision> pending;
  Locked<std::set<std::pair<std::uint64_t, std::string>>> session_grants;  // (task id, grant key)
  // The (task id, grant key) of each card still waiting, so a session answer
  // can let the task's other cards for the same key through.
  Locked<std::map<std::string, std::pair<std::uint64_t, std::string>>> pending_keys;
  AllowedHosts allowed_hosts;
};

struct AppState {
  // Made at start-up; handed to the front end once per run.
  std::string session_token;

  // The settings, read from "config.toml" once at start and kept here: read
  // under the lock; changed under the lock and then saved.
  Locked<Config> config;
  // "--host-local" or "--host-api" of the command line, if given; it wins
  // over the settings' place of the library.
  std::optional<StorageMode> host_mode;

  // The library: the local file, or the account server's store. Set by the
  // setup before the state is registered; never replaced afterwards.
  std::shared_ptr<store::Store> store;
  TaskMap tasks;
  // What the main window shows of its tasks, to draw them again after its
  // page was loaded anew.
  ShownTasks shown_tasks;

  Approvals approvals;
  PendingAnswers<nlohmann::json> choices;
  PendingAnswers<nlohmann::json> tool_reviews;
  PendingAnswers<nlohmann::json> part_reviews;

  std::shared_ptr<ApiClient> api;
  Locked<std::optional<AuthUser>> account;
  Locked<std::optional<AuthUser>> web_account;
  // The browser sign-in under way: set once its page is open, replaced by
  // a new one, cleared by its outcome or a cancel.
  Locked<std::optional<store::SignInStart>> pending_sign_in;
  Locked<std::optional<ModelLogin>> model_login;
  // The prompt clarifier of the account server's login and the person's
  // own; each replaced whole when its login changes.
  Locked<std::shared_ptr<core::Clarifier>> server_clarifier;
  Locked<std::shared_ptr<core::Clarifier>> own_clarifier;
  // Built with no key, the mode unknown and no problem; set up from the
  // library by vault_init_key once the library is open.
  VaultState vault;
  std::shared_ptr<DesktopWidgetKeys> desktop_widgets;
  // The MIDI clients and their ports; set by the setup before the state is
  // registered.
  std::shared_ptr<Midi> midi;
  std::shared_ptr<ConnectorPrivacy> connectors;
  // Empties the connector-state cache, so connector settings are read again
  // (after the vault key changed); set by the connector registry before the
  // state is registered, none until then.
  std::function<void()> clear_connector_state_cache;
  // The one web client of the model's and the pages' requests, so they share
  // its connections; built with the state.
  std::shared_ptr<tools::WebClient> web;
  // Keeps personal data of SQL connectors' results from the model; set by
  // privacy protection.
  std::shared_ptr<SqlResultMasker> sql_masker;

  // Every generated page, served by the "widget" scheme.
  core::WidgetPages pages;
  // The privacy store's placeholders for the reveal script; none while
  // privacy protection is not set up. Atomic rather than under the privacy
  // store's lock: the "widget" scheme reads it on the main thread, which
  // must never wait for that lock.
  std::atomic<std::shared_ptr<core::PlaceholderLookup>> placeholders;

  std::atomic<bool> token_issued{false};
  std::atomic<bool> email_unconfirmed{false};
  // Stopped as the program begins to quit: work that has written nothing
  // yet and need not finish (a password's derivation) gives up on it.
  std::stop_source quitting;
};

// 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string make_session_token();

// The session of a task, made on first use.
std::shared_ptr<TaskSession> task_session(AppState& state, std::uint64_t task_id);

// Drops the task's pending approvals, app choices and reviews; whoever waits
// for one of them wakes with no answer.
void drop_pending_answers(AppState& state, std::uint64_t task_id);

// Waits for the task's conversation and answers the app on its screen, or
// "Open or build an app first.".
Result<std::int64_t> require_current_app(AppState& state, std::uint64_t task_id);

AccountRole current_role(const AppState& state);

// The account server for reports, feedback and the update check, from the
// settings as they are now and the command line.
std::string server_base_url(const AppState& state);

// False when the address's host is this computer ("localhost", "127.0.0.1",
// "::1", a name ending in ".localhost"); true for any other host, and for a
// text that is no address or has no host.
bool is_remote_host(std::string_view address);

// Personal data is replaced by placeholders before anything goes to the address.
bool endpoint_needs_privacy(const AppState& state, std::string_view address);
// Some SQL connector has privacy on, as the state's `connectors` answers;
// none there: no.
bool any_sql_connector_privacy_on(const AppState& state);

}  // namespace doskel::app
