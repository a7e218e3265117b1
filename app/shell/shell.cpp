#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include <optional>

#include "base/diagnostics.hpp"
#include "launch/hand_off.hpp"
#include "launch/instance_file.hpp"
#include "launch/program_args.hpp"
#include "setup/setup_app.hpp"
#include "shell/automation.hpp"
#include "shell/shell_setup_host.hpp"
#include "shell/shell_state.hpp"

namespace doskel::app {
namespace {

// What the start-up keeps for the life of the loop.
struct Startup {
  ShellSetupHost* host = nullptr;
  std::optional<SetupRun> run;
  int exit_code = 0;
};

}  // namespace

int run_shell(int argc, char** argv) {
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
  if (options.automation) enable_automation(shell);
  ShellSetupHost host(shell);
  Startup startup{&host, std::nullopt, 0};

  // The sequence opens windows and dialogs: it runs once the loop is turning,
  // ahead of anything else queued.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto& start = *static_cast<Startup*>(data);
        auto run = setup_app(*start.host, program_args());
        if (run) {
          start.run.emplace(std::move(*run));
        } else {
          start.exit_code = 1;
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      &startup, nullptr);
  gtk_main();

  // The listener calls the host: it stops before the host goes.
  startup.run.reset();
  forget_instance_file();
  return startup.exit_code;
}

}  // namespace doskel::app
