#include "app/shell/debug_window_commands.hpp"

#include <gtk/gtk.h>

#include "app/platform/debug/debug_recorder.hpp"
#include "app/shell/shell_state.hpp"
#include "app/state/status_view.hpp"

namespace doskel::app {
namespace {

void open_debug_window(Shell& shell) {
  if (AppWindow* open = shell.find_window("debug")) {
    gtk_window_deiconify(open->window);
    gtk_window_present(open->window);
    return;
  }
  WindowSpec spec;
  spec.label = "debug";
  // The page carries no token and may call only the debug commands: it is
  // told the interface language in its address.
  spec.page = "debug.html";
  if (AppState* state = shell.state()) spec.page += "?lang=" + interface_language_of(state->config.get());
  spec.title = "Brisel debug";
  spec.width = 1100;
  spec.height = 800;
  spec.min_width = 480;
  spec.min_height = 320;
  GtkWindow* window = shell.open_window(spec).window;
  // Requests keep their whole bodies only while someone can read them here.
  if (auto* recorder = debug_recorder()) {
    recorder->set_debug_window_open(true);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       if (auto* r = debug_recorder()) r->set_debug_window_open(false);
                     }),
                     nullptr);
  }
  gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace

void register_debug_window_commands(Shell& shell) {
  // Marked for the main thread in the table: the window is made where the
  // call runs.
  shell.dispatcher().add("open_debug", [&shell](CommandContext&) -> CommandResult {
    open_debug_window(shell);
    return nullptr;
  });
}

}  // namespace doskel::app
