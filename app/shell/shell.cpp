#include "app/shell/shell.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/agent/turn/turn_control.hpp"
#include "app/platform/launch/hand_off.hpp"
#include "app/platform/launch/instance_file.hpp"
#include "app/platform/launch/program_args.hpp"
#include "app/setup/setup_app.hpp"
#include "app/shell/automation.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/shell_setup_host.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/web_renderer.hpp"
#include "app/platform/update/updater.hpp"
#include "base/diagnostics.hpp"
#include "base/process/secret_environment.hpp"

namespace doskel::app {
namespace {

// How long the quit waits for the runtime's jobs once every turn was
// stopped; a cancelled turn lets go in milliseconds.
constexpr std::chrono::milliseconds kTeardownLimit{1500};

// What the start-up keeps for the life of the loop.
struct Startup {
  ShellSetupHost* host = nullptr;
  std::optional<SetupRun> run;
  int exit_code = 0;
};

}  // namespace

int run_shell(int argc, char** argv) {
  // Before any thread starts, and before anything is started that could
  // read this process's environment.
  take_secret_environment();
  choose_web_renderer();
  set_program_args(argc, argv);
  // A second start that only names an app hands it to the running instance.
  if (hand_off_to_running_instance(program_args())) return 0;

  ShellOptions options;
  options.automation = has_exact_arg(program_args(), "--automation");
  options.autostart = has_exact_arg(program_args(), "--autostart");
  if (!gtk_init_check(&argc, &argv)) {
    log_line("error while running Brisel: the display cannot be opened");
    return 101;
  }

  Shell shell(options);
  quit_on_signals(shell);
  if (options.automation) enable_automation(shell);
  ShellSetupHost host(shell);
  if (options.automation)
    enable_automation_tray(shell, [&host](std::string_view id) { tray_menu_event(host, id); });
  Startup startup{&host, std::nullopt, 0};

  // The sequence opens windows and dialogs: it runs once the loop is turning,
  // ahead of anything else queued.
  post_to_main_thread(
      [&startup] {
        auto run = setup_app(*startup.host, program_args());
        if (run) {
          startup.run.emplace(std::move(*run));
        } else {
          startup.exit_code = 1;
          gtk_main_quit();
        }
      },
      MainTurn::First);
  gtk_main();

  // The listener calls the host: it stops before the host goes.
  startup.run.reset();
  forget_instance_file();
  const int code = startup.exit_code != 0 ? startup.exit_code : shell.exit_code();
  if (code == restart_exit_code) {
    // The installing task waits for the process to end, so the runtime
    // could never be taken down: the new version takes this process's place
    // here, and when it cannot start the process ends at once.
    const std::string error = restart_if_marked();
    log_line(error.empty() ? "error while running Brisel: the restart was not prepared" : error);
    std::_Exit(1);
  }
  // However the loop ended, nothing may still wait for a person or a model.
  if (AppState* state = shell.state()) {
    state->quitting.request_stop();
    cancel_all_turns(*state);
  }
  if (!shell.runtime().wait_idle(kTeardownLimit)) {
    // A job that ignores its stop would keep the process, and with it the
    // library, alive with no window: the process ends without it. The
    // library's writes are transactions, so this is as safe as a crash.
    log_line("a task did not end in time at quit; the process ends without it");
    std::fflush(nullptr);
    // Not a full exit, whose destructors would meet the running job; the
    // quick-exit handlers still end what the program started.
    std::quick_exit(code);
  }
  return code;
}

}  // namespace doskel::app
