// What the shell holds for the life of the process: the one web context, the
// runtime, the dispatcher and the windows by label. Main thread only, except
// where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/shell/prompts_window.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

class DesktopWidgets;

struct ShellOptions {
  bool automation = false;  // driven by WebKitWebDriver: test hooks on
  bool autostart = false;   // started at login
};

// How a front-end window looks when it is opened.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title = "Doskel";
  int width = 1280;
  int height = 800;
  int min_width = 640;
  int min_height = 480;
};

// A window of the application's own front end: its view talks to the
// command bridge, and calls from it carry its label.
struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

class Shell {
 public:
  explicit Shell(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const ShellOptions& options() const { return options_; }
  WebKitWebContext* context() const { return context_; }
  Runtime& runtime() { return *runtime_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  // The shared state, once the setup has built it; null before.
  AppState* state() { return state_.get(); }
  // Takes the state the setup built and hands it to the dispatcher.
  void adopt_state(std::unique_ptr<AppState> state);

  // The desktop-widget registry once the setup has registered it; any
  // thread once set.
  std::shared_ptr<DesktopWidgets> desktop_widgets() const { return desktop_widgets_; }
  void register_desktop_widgets(std::shared_ptr<DesktopWidgets> widgets) {
    desktop_widgets_ = std::move(widgets);
  }
  // The prompts panel's content; any thread.
  PromptsWindow& prompts() { return prompts_; }

  // Opens a front-end window, hidden; `gtk_widget_show_all` shows it. A label
  // already open answers the open window.
  AppWindow& open_window(const WindowSpec& spec);
  AppWindow* find_window(std::string_view label);
  AppWindow* find_window(WebKitWebView* view);
  const std::vector<std::unique_ptr<AppWindow>>& windows() const { return windows_; }

  // The one handler of the application's own commands.
  void command_handler(CommandCall&& call);

  // Sends an event, already checked and serialised, to every front-end view.
  void deliver_event(const std::string& name, const std::string& payload_json);
  // The same to the view of one window; nothing when it is not open.
  void deliver_event_to(std::string_view label, const std::string& name, const std::string& payload_json);
  // Sends an event to one window from any thread, without waiting. It may be
  // kept past the shell: once the shell is gone it sends nothing.
  WindowEmitter window_emitter();

  // Any thread: asks the event loop to end; `exit_code` answers the code.
  void request_exit(int code);
  int exit_code() const { return exit_code_.load(); }
  // The code the run ends with when the orderly quit ends the loop.
  void set_exit_code(int code) { exit_code_.store(code); }

 private:
  friend void forget_window(Shell& shell, GtkWidget* window);
  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<AppState> state_;
  std::shared_ptr<DesktopWidgets> desktop_widgets_;
  PromptsWindow prompts_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::vector<std::unique_ptr<AppWindow>> windows_;
  std::atomic<int> exit_code_{0};
  // Main thread only: this shell while it exists, read by what it posted.
  std::shared_ptr<Shell*> alive_;
};

// The origin every front-end page is served from.
inline constexpr const char* kFrontendScheme = "doskel";
inline constexpr const char* kFrontendOrigin = "doskel://localhost";

}  // namespace doskel::app
