#include "app/setup/setup_app.hpp"

#include "app/platform/folders/home_paths.hpp"
#include "app/connectors/folder_scan.hpp"
#include "app/platform/debug/clarifier_log.hpp"
#include "app/platform/launch/app_arg.hpp"
#include "app/platform/launch/instance_file.hpp"
#include "app/platform/launch/program_args.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/state/privacy/store_placeholders.hpp"
#include "app/platform/report/error_reporter.hpp"
#include "app/platform/report/reporting_setup.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/platform/settings/build_settings.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/platform/settings/stale_temps.hpp"
#include "app/setup/desktop_widget_list.hpp"
#include "app/state/account/session_keeping.hpp"
#include "app/state/app_state.hpp"
#include "app/state/clarifier_login.hpp"
#include "app/platform/vault/vault_state.hpp"
#include "app/desktop/windows/app_window_rects.hpp"
#include "app/desktop/windows/window_state_file.hpp"
#include "base/diagnostics.hpp"
#include "base/error.hpp"
#include "core/privacy/privacy_store.hpp"

namespace doskel::app {
namespace {

std::unexpected<Error> stop_start(SetupHost& host, const std::string& text) {
  log_line(text);
  host.show_start_failure(text);
  return fail(text);
}

// A failure the start cannot go on from and that the error reports hear of:
// recorded, and sent (the start waits for the upload) when reports are on.
std::unexpected<Error> stop_start_reported(SetupHost& host, const std::string& text) {
  report_startup_failure(text);
  return stop_start(host, text);
}

// Everything recorded before this is dropped, so it comes first.
void attach_recorder(SetupHost& host, std::span<const std::string> args) {
  const bool log_requests = has_exact_arg(args, "--log-requests");
  DebugRecorderHooks hooks{host.window_emitter(), [] { return app_data_dir(); },
                           [log_requests] { return log_requests; }};
  route_debug_failures(hooks);
  attach_debug_recorder(std::make_shared<DebugRecorder>(std::move(hooks)));
}

Result<void> open_local_library(SetupHost& host) {
  // SQLite makes the file but not its folder: a first start on a fresh
  // machine would otherwise land in the in-memory library.
  auto folder = ensure_app_data_dir();
  const auto path = library_db_path();
  auto opened = folder ? host.open_library_file(path) : Result<void>(std::unexpected(folder.error()));
  if (opened) return {};

  const std::string text =
      "The library " + path.string() + " could not be opened (" + opened.error().message +
      "). Doskel runs with an empty library in memory: nothing of this run will be kept.";
  if (auto memory = host.open_library_in_memory(); !memory) {
    return fail("The library could not be opened, not even in memory: " + memory.error().message);
  }
  log_line(text);
  host.warn_person(text);
  return {};
}

std::unique_ptr<AppLaunchListener> start_listener(SetupHost& host) {
  auto bound = bind_launch_socket();
  if (!bound) return nullptr;
  const std::string& key = run_key();
  if (!write_instance_file(instance_file_path(), Instance{bound->port, key})) return nullptr;
  return AppLaunchListener::start(std::move(*bound), key, [&host](std::int64_t app_id) {
    host.post_main([&host, app_id] { open_launched_app(host, app_id); });
  });
}

void show_first_window(SetupHost& host, std::span<const std::string> args) {
  if (has_exact_arg(args, "--autostart") && host.desktop_widgets_open()) return;
  if (const auto app_id = parse_app_arg(args)) {
    if (host.open_app_window(*app_id)) return;
  }
  host.show_main_window();
}

}  // namespace

TrayMenu tray_menu() {
  return TrayMenu{"main", std::string(kProductName), {{"tray-show", "Show Doskel"}, {"tray-quit", "Quit"}}};
}

void tray_menu_event(SetupHost& host, std::string_view item_id) {
  if (item_id == "tray-show") {
    host.show_main_window();
  } else if (item_id == "tray-quit") {
    host.quit_app();
  }
}

void open_launched_app(SetupHost& host, std::int64_t app_id) {
  if (auto opened = host.open_app_window(app_id); !opened) {
    host.record_debug_event("app_launch", {{"app", app_id}, {"error", opened.error().message}});
  }
}

Result<SetupRun> setup_app(SetupHost& host, std::span<const std::string> args) {
  attach_recorder(host, args);
  // A process ended during a delayed write leaves its temporary file
  // behind; nothing else ever removes it.
  for (const auto& state_file : {config_file_path(), app_windows_file_path(), window_state_file_path(),
                                 desktop_widgets_file_path(), instance_file_path()})
    remove_stale_save_temps(state_file);
  // Loaded connectors are known before anything reads the settings or
  // lists the connectors.
  scan_connector_plugins();
  // The settings are read once here and kept in the application's state.
  Config config = load_config();
  set_error_reports_enabled(config.error_reports);

  SetupRun run;
  const std::optional<StorageMode> host_mode = host_mode_flag(args);
  run.place = choose_library_place(host_mode, config);
  set_web_client_server(run.place.web_server_address);
  // Installs nothing for a library on this computer.
  install_error_reporting(run.place.mode, run.place.server_address, app_data_dir(), host.task_spawner());

  std::optional<ServerLibrary> server;
  if (run.place.mode == StorageMode::api) {
    // Without an address there is nothing to name but the missing setting.
    if (run.place.server_address.empty())
      return stop_start_reported(
          host,
          "The library is kept on the account server, but no server address is set (api_url in the "
          "[storage] table of " +
              config_file_path().string() +
              "). Start Doskel with --host-local to keep the library on this computer.");
    auto connected = connect_library_server(run.place.server_address);
    if (!connected)
      return stop_start_reported(host, "The library on the account server (" + run.place.server_address +
                                           ") could not be opened: " + connected.error().message +
                                           ". Start Doskel with --host-local to keep the library on this "
                                           "computer.");
    server = std::move(*connected);
    // Reports carry the session of the moment, a sign-in's or a sign-out's.
    if (ErrorReporter* reporter = error_reporter())
      reporter->set_account_token_source([client = std::weak_ptr<ApiClient>(server->client)] {
        const auto alive = client.lock();
        return alive ? core::account::api_session_token(*alive) : std::string();
      });
  }
  // The main page's web process takes a third of a second to start: it
  // starts now, while the library opens. What it asks of this thread waits
  // until the sequence has ended, when the state is there to answer it.
  if (auto window = host.create_main_window(); !window) {
    return stop_start(host, "The main window could not be created: " + window.error().message);
  }
  // When it is the first window, the main window shows at once: the person
  // sees it while the library opens, and it is drawn while the page's
  // process starts rather than after.
  const bool main_window_first = !has_exact_arg(args, "--autostart") && !parse_app_arg(args);
  if (main_window_first) host.show_main_window();
  if (!server) {
    if (auto opened = open_local_library(host); !opened)
      return stop_start_reported(host, opened.error().message);
  }
  folders::databases_dir();

  install_keychain_reader();
  const bool own_clarifier = config.clarifier.has_value();
  const bool on_server = server.has_value();
  host.build_state(StateSeed{make_session_token(), std::move(config), host_mode, std::move(server)});
  host.start_with_state([on_server](AppState& state) {
    // Signed out of the server's library there is no key to set up: a
    // sign-in sets it up.
    if (state.store && (!on_server || state.account.get())) vault_init_key(state.vault, *state.store);
    state.placeholders.store(
        std::make_shared<StorePlaceholders>(state.vault, app_data_dir() / core::privacy::kPrivacyStoreFile));
    install_app_privacy(privacy_access_for(state.vault, app_data_dir() / core::privacy::kPrivacyStoreFile));
    core::install_clarifier_log_hook(make_clarifier_log_hook(
        {[&state](const std::string& endpoint) { return endpoint_needs_privacy(state, endpoint); },
         [](std::uint64_t task, const std::string& kind, const std::string& purpose, const std::string& label,
            const std::string& text) { app_privacy_log(task, kind, purpose, label, text); }}));
    // The web session of the default server: the window does not wait for
    // it. With the library on the server its session is the account.
    if (!on_server) connect_web_session(state);
  });
  // Its key is in the keychain, which may take seconds to answer: the
  // window does not wait for it.
  if (own_clarifier) host.start_with_state(load_own_clarifier);

  for (const DesktopWidgetEntry& entry : read_desktop_widget_entries(desktop_widgets_file_path())) {
    (void)host.open_desktop_widget(entry);
  }
  if (auto tray = host.build_tray(tray_menu()); !tray) {
    return stop_start(host, "The status-bar menu could not be created: " + tray.error().message);
  }
  run.listener = start_listener(host);
  if (!main_window_first) show_first_window(host, args);
  return run;
}

}  // namespace doskel::app
