#include "app/shell/prompts_window.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "app/shell/main_window.hpp"
#include "app/shell/shell_state.hpp"
#include "app/desktop/windows/window_geometry.hpp"

namespace doskel::app {
namespace {

void set_panel_rect(GtkWindow* panel, const WindowRect& rect) {
  const double scale = window_scale(panel);
  const int w = std::max(1, static_cast<int>(std::lround(rect.w / scale)));
  const int h = std::max(1, static_cast<int>(std::lround(rect.h / scale)));
  // The panel cannot be resized by the person; its size follows what its
  // content asks for, so the content is given the panel's size.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(panel))) gtk_widget_set_size_request(child, w, h);
  gtk_window_resize(panel, w, h);
  move_outer(panel, rect.x, rect.y);
}

std::optional<WindowRect> panel_rect_for(GtkWindow* main) {
  const auto inner = inner_area(main);
  if (!inner) return std::nullopt;
  return prompts_panel_place(inner->x, inner->y, static_cast<std::int32_t>(inner->w),
                             static_cast<std::int32_t>(inner->h), window_scale(main));
}

CommandResult open_prompts_window(Shell& shell, nlohmann::json content) {
  shell.prompts().set_content(content);
  if (shell.find_window("prompts")) {
    shell.deliver_event("prompts://content",
                        content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return nullptr;
  }
  AppWindow* main = shell.find_window("main");
  if (!main) return fail("No main window.");
  const auto rect = panel_rect_for(main->window);
  if (!rect) return fail("The main window has no place on the screen.");

  WindowSpec spec;
  spec.label = "prompts";
  spec.page = "prompts-window.html";
  spec.title = "Doskel prompts";
  spec.width = static_cast<int>(rect->w);
  spec.height = static_cast<int>(rect->h);
  spec.min_width = 1;
  spec.min_height = 1;
  AppWindow& panel = shell.open_window(spec);
  gtk_window_set_transient_for(panel.window, main->window);
  gtk_window_set_decorated(panel.window, FALSE);
  gtk_window_set_resizable(panel.window, FALSE);
  gtk_window_set_skip_taskbar_hint(panel.window, TRUE);
  gtk_window_set_skip_pager_hint(panel.window, TRUE);
  gtk_window_set_type_hint(panel.window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // Placed before it is shown: its page shows it once it has drawn.
  gtk_widget_realize(GTK_WIDGET(panel.window));
  set_panel_rect(panel.window, *rect);
  return nullptr;
}

}  // namespace

void place_prompts_window(Shell& shell) {
  AppWindow* main = shell.find_window("main");
  AppWindow* panel = shell.find_window("prompts");
  if (!main || !panel) return;
  if (const auto rect = panel_rect_for(main->window)) set_panel_rect(panel->window, *rect);
}

void close_prompts_window(Shell& shell) {
  if (AppWindow* panel = shell.find_window("prompts")) gtk_widget_destroy(GTK_WIDGET(panel->window));
  AppWindow* main = shell.find_window("main");
  if (main && gtk_widget_get_visible(GTK_WIDGET(main->window))) gtk_window_present(main->window);
}

void register_prompts_window_commands(Shell& shell) {
  Dispatcher& dispatcher = shell.dispatcher();
  dispatcher.add("prompts_window_open", args(arg<nlohmann::json>("content")),
                 [&shell](CommandContext&, nlohmann::json content) -> CommandResult {
                   return open_prompts_window(shell, std::move(content));
                 });
  dispatcher.add("prompts_window_dismiss", [&shell](CommandContext&) -> CommandResult {
    if (shell.find_window("prompts")) shell.deliver_event("prompts://close", "null");
    return nullptr;
  });
  // Runs off the main thread: it reads only the stored content.
  dispatcher.add("prompts_window_load", [&shell](CommandContext&) -> CommandResult {
    return nlohmann::ordered_json{{"content", shell.prompts().content()}, {"transparent", false}};
  });
  dispatcher.add("prompts_window_show", [&shell](CommandContext& ctx) -> CommandResult {
    AppWindow* caller = shell.find_window(ctx.call.window);
    if (!caller) return fail("The prompts window is gone.");
    gtk_widget_show_all(GTK_WIDGET(caller->window));
    gtk_window_present(caller->window);
    return nullptr;
  });
  dispatcher.add("prompts_window_close", [&shell](CommandContext&) -> CommandResult {
    close_prompts_window(shell);
    return nullptr;
  });
}

}  // namespace doskel::app
