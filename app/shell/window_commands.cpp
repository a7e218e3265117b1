#include "app/shell/window_commands.hpp"

#include <gtk/gtk.h>

#include "app/shell/shell_state.hpp"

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
  spec.page = "debug.html";
  spec.title = "Brisel debug";
  spec.width = 1100;
  spec.height = 800;
  spec.min_width = 480;
  spec.min_height = 320;
  gtk_widget_show_all(GTK_WIDGET(shell.open_window(spec).window));
}

}  // namespace

void register_window_commands(Shell& shell) {
  // Windows are made on the main thread; the call is answered from there.
  shell.dispatcher().add("open_debug", [&shell](CommandContext& ctx) -> CommandResult {
    auto reply = ctx.defer();
    ctx.runtime.post_main([&shell, reply] {
      open_debug_window(shell);
      reply->resolve(nullptr);
    });
    return nullptr;
  });
}

}  // namespace doskel::app
