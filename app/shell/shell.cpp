#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include "base/diagnostics.hpp"
#include "launch/program_args.hpp"
#include "shell/automation.hpp"
#include "shell/shell_state.hpp"

namespace doskel::app {

int run_shell(int argc, char** argv) {
  set_program_args(argc, argv);
  ShellOptions options;
  options.automation = has_exact_arg(program_args(), "--automation");
  options.autostart = has_exact_arg(program_args(), "--autostart");
  if (!gtk_init_check(&argc, &argv)) {
    log_line("error while running Brisel: the display cannot be opened");
    return 101;
  }

  Shell shell(options);
  if (options.automation) enable_automation(shell);

  WindowSpec main_spec;
  main_spec.label = "main";
  AppWindow& main = shell.open_window(main_spec);
  if (!options.autostart) gtk_widget_show_all(GTK_WIDGET(main.window));
  gtk_main();
  return 0;
}

}  // namespace doskel::app
