// The desktop shell's side of the start-up sequence: opens the library,
// builds the shared state into the shell, creates and shows the main window,
// puts up the status-bar menu and tells the person what went wrong in a
// message dialog. Main thread only, except `post_main`.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "app/setup/setup_host.hpp"
#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

class Shell;
class Tray;

class ShellSetupHost final : public SetupHost {
 public:
  explicit ShellSetupHost(Shell& shell);
  ~ShellSetupHost() override;

  Result<void> open_library_file(const std::filesystem::path& path) override;
  Result<void> open_library_in_memory() override;
  void warn_person(const std::string& text) override;
  void show_start_failure(const std::string& text) override;
  void build_state(StateSeed seed) override;
  void start_with_state(std::function<void(AppState&)> work) override;
  Result<void> create_main_window() override;
  void show_main_window() override;
  Result<void> open_app_window(std::int64_t app_id) override;
  Result<void> open_desktop_widget(const DesktopWidgetEntry& entry) override;
  bool desktop_widgets_open() override;
  Result<void> build_tray(const TrayMenu& menu) override;
  void quit_app() override;
  void record_debug_event(std::string_view kind, const nlohmann::json& payload) override;
  WindowEmitter window_emitter() override;
  TaskSpawner task_spawner() override;
  void post_main(std::function<void()> work) override;

 private:
  void show_tray_icon();
  void stop_waiting_for_tray_icon();
  static void on_main_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer host);
  static gboolean on_tray_icon_timeout(gpointer host);

  // Seconds after the menu is built that the icon shows at the latest, and
  // milliseconds after the main page's load that it shows.
  static constexpr unsigned kTrayIconLatest = 5;
  static constexpr unsigned kTrayIconAfterLoadMs = 1000;

  Shell& shell_;
  std::shared_ptr<store::Store> store_;  // until the state takes it
  std::unique_ptr<Tray> tray_;
  WebKitWebView* icon_view_ = nullptr;  // the main window's, until the icon shows
  gulong icon_load_handler_ = 0;
  guint icon_timeout_ = 0;
};

}  // namespace doskel::app
