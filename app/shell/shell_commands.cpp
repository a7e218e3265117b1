#include "app/shell/shell_commands.hpp"

#include "app/commands/privacy_log_commands.hpp"
#include "app/shell/automation_dialogs.hpp"
#include "app/shell/browser_view.hpp"
#include "app/shell/debug_window_commands.hpp"
#include "app/shell/desktop_widget_windows.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/page_downloads.hpp"
#include "app/shell/print_window.hpp"
#include "app/shell/prompts_window.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/unresponsive_page.hpp"
#include "app/shell/web_document_view.hpp"

namespace doskel::app {

void register_shell_commands(Shell& shell) {
  register_debug_window_commands(shell);
  register_main_window_commands(shell);
  register_prompts_window_commands(shell);
  register_desktop_widget_commands(shell);
  register_browser_view(shell);
  register_page_downloads(shell);
  register_print_window(shell);
  register_web_document_view(shell);
  if (shell.options().automation) {
    add_unresponsive_test_commands(shell);
    add_dialog_test_commands(shell.dispatcher());
    add_privacy_log_test_commands(shell.dispatcher());
  }
}

}  // namespace doskel::app
