#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "base/diagnostics.hpp"
#include "shell/automation.hpp"
#include "shell/shell_state.hpp"

namespace doskel::app {

int run_shell(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    if (arg == "--autostart") options.autostart = true;
  }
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
