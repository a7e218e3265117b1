#include "app/shell/window_events.hpp"

#include <gtk/gtk.h>

#include <string>

#include "app/shell/desktop_widget_windows.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/prompts_window.hpp"
#include "app/shell/shell_state.hpp"
#include "app/desktop/widgets/desktop_widgets.hpp"

namespace doskel::app {
namespace {

constexpr const char* kLabelKey = "doskel-window-label";

std::string label_of(GtkWidget* widget) {
  const auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(widget), kLabelKey));
  return label ? *label : std::string();
}

bool widget_label(const std::string& label) { return label.size() >= 11 && label.starts_with("deskwidget-"); }

void moved_or_resized(Shell& shell, GtkWindow* window, const std::string& label) {
  if (widget_label(label)) {
    desktop_widget_moved(shell, label);
    return;
  }
  if (label != "main") return;
  if (settle_main_window(window)) return;
  remember_main_window_rect(window);
  if (shell.find_window("prompts") && !window_minimized(window)) place_prompts_window(shell);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  moved_or_resized(*static_cast<Shell*>(data), GTK_WINDOW(widget), label_of(widget));
  return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
    note_fullscreen(GTK_WINDOW(widget), event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
  if (label_of(widget) == "main") note_main_window_state(event->new_window_state);
  moved_or_resized(*static_cast<Shell*>(data), GTK_WINDOW(widget), label_of(widget));
  return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (const std::string label = label_of(widget); widget_label(label)) {
    desktop_widget_close_requested(shell, label);
    return FALSE;
  }
  if (label_of(widget) != "main") return FALSE;
  const auto widgets = shell.desktop_widgets();
  const bool none_open = !widgets || widgets->widget_windows_empty();
  save_main_window_state(GTK_WINDOW(widget));
  if (none_open) return FALSE;
  // The widgets keep running from the status bar.
  gtk_widget_hide(widget);
  close_prompts_window(shell);
  return TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  forget_fullscreen(GTK_WINDOW(widget));
  const std::string label = label_of(widget);
  if (label == "main") {
    quit_app(shell);
  } else if (label == "prompts") {
    shell.deliver_event_to("main", "prompts://closed", "null");
  } else if (widget_label(label)) {
    desktop_widget_destroyed(shell, label);
  }
}

}  // namespace

void watch_window_events(Shell& shell, AppWindow& window) {
  GObject* object = G_OBJECT(window.window);
  g_object_set_data_full(
      object, kLabelKey, new std::string(window.label),
      +[](gpointer label) { delete static_cast<std::string*>(label); });
  g_signal_connect(object, "configure-event", G_CALLBACK(on_configure), &shell);
  g_signal_connect(object, "window-state-event", G_CALLBACK(on_state), &shell);
  g_signal_connect(object, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(object, "destroy", G_CALLBACK(on_destroy), &shell);
}

}  // namespace doskel::app
