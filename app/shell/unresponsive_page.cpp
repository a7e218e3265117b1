/*
 * Asks the person what to do when a window's web process stops answering, and carries out the
 * choice. A change of WebKit's responsiveness property opens a question for the window or, if the
 * page has recovered, closes it. The answer either leaves the page alone or ends its process,
 * after which a desktop-widget window closes and another window loads its front end again. The
 * open dialogs are kept by window label in one unlocked map, so this code belongs on the main
 * thread. The test commands at the end provoke, list and answer these questions.
 */
#include "app/shell/unresponsive_page.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "app/shell/main_thread.hpp"
#include "app/shell/navigation_policy.hpp"
#include "app/shell/shell_state.hpp"
#include "base/diagnostics.hpp"

namespace doskel::app {
namespace {

// The open question of each window, by label.
std::map<std::string, GtkWidget*> questions;

// Holds the label rather than an AppWindow pointer, because the window may be gone by the time the
// answer comes; on_answer looks it up again.
struct Asked {
  Shell* shell;
  std::string label;
};

// Does nothing when the window has no open question, so the answer, the page's recovery and the
// window's end can each call it. The entry leaves the map before the dialog is destroyed, so the
// map does not hold a dead dialog while GTK runs destroy handlers.
void close_question(const std::string& label) {
  const auto found = questions.find(label);
  if (found == questions.end()) return;
  GtkWidget* dialog = found->second;
  questions.erase(found);
  gtk_widget_destroy(dialog);
}

bool is_widget_window(const std::string& label) { return label.starts_with("deskwidget-"); }

// Ends the web process first, since a stuck page cannot be relied on to take part in its own
// closing. The shell's handler for ended pages returns early when the process was terminated
// through the API, so the reload or close has to happen here.
void close_and_reload(Shell& shell, AppWindow& window) {
  log_line("the page of window " + window.label + " stopped responding and was closed");
  webkit_web_view_terminate_web_process(window.view);
  if (is_widget_window(window.label)) {
    // As the window manager's close button closes it.
    gtk_window_close(window.window);
    return;
  }
  load_window_frontend_again(shell, window);
}

void on_answer(GtkDialog*, gint response, gpointer data) {
  // Copied because the original belongs to the dialog's signal connection, which goes away when
  // close_question destroys the dialog.
  const Asked asked = *static_cast<Asked*>(data);
  close_question(asked.label);
  // Waiting, or dismissing the dialog, just drops the question; it is asked again when the
  // property next changes to unresponsive.
  if (response != GTK_RESPONSE_ACCEPT) return;
  if (AppWindow* window = asked.shell->find_window(asked.label)) close_and_reload(*asked.shell, *window);
}

// Shows the dialog without a nested loop and returns at once, so the main loop can still notice a
// recovery and withdraw the question. A window that already has a question does not get a second
// one.
void ask(Shell& shell, AppWindow& window) {
  if (questions.contains(window.label)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(window.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "The app is not responding");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      is_widget_window(window.label)
          ? "The app in this window has stopped responding. You can wait for it, or close its window."
          : "An app in this window has stopped responding, and the window with it. You can wait for it, or "
            "close the app and reload the window without it.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Wait", GTK_RESPONSE_CANCEL,
                         is_widget_window(window.label) ? "_Close the window" : "_Close the app and reload",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter picks waiting, so a stray key press does not throw away the page.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_answer), new Asked{&shell, window.label},
      [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); }, GConnectFlags(0));
  questions[window.label] = dialog;
  gtk_widget_show_all(dialog);
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  AppWindow* window = shell.find_window(view);
  if (!window) return;
  if (webkit_web_view_get_is_web_process_responsive(view))
    close_question(window->label);
  else
    ask(shell, *window);
}

// Checks the type before reading, as the JSON library throws on a mismatch; a missing or
// non-string label gives an empty string.
std::string label_arg(const CommandCall& call) {
  const auto& args = *call.args;
  return args.is_object() && args.contains("label") && args["label"].is_string()
             ? args["label"].get<std::string>()
             : std::string();
}

}  // namespace

// Serves both the answer here and the shell's handling of a page that ended by itself. The token
// flag is cleared before the load, so the new main page's request finds it unset; before the state
// is built there is no flag to clear.
void load_window_frontend_again(Shell& shell, AppWindow& window) {
  // The front end that held the session token is gone with its process;
  // the one loaded now asks for it again.
  if (window.label == "main")
    if (AppState* state = shell.state()) state->token_issued.store(false);
  load_frontend_again(window.view);
}

void watch_page_responsiveness(Shell& shell, AppWindow& window) {
  g_signal_connect(window.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                   &shell);
  // Carries its own copy of the label: open_window connects forget_window to the same signal
  // earlier, so the AppWindow is already freed when this runs.
  g_signal_connect_data(
      window.window, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer label) { close_question(*static_cast<std::string*>(label)); }),
      new std::string(window.label), [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
      GConnectFlags(0));
}

// Registers the commands a driven run uses. They run on the main thread because they touch GTK
// widgets and the map of questions.
void add_unresponsive_test_commands(Shell& shell) {
  Dispatcher& d = shell.dispatcher();
  // A key press as the person's keyboard sends it: WebKit notices a web
  // process that does not answer from the input it does not take.
  d.add_automation(
      "automation_press_key_in", CommandKind::Sync,
      [&shell](const CommandCall& call) -> CommandResult {
        AppWindow* window = shell.find_window(label_arg(call));
        if (!window) return std::unexpected(std::string("no such window"));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->view));
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        if (!gdk || !seat) return std::unexpected(std::string("the window is not on screen"));
        for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
          GdkEvent* event = gdk_event_new(type);
          // gdk_event_free releases the event's window and frees its string, hence the extra
          // reference here and the duplicated "a" below.
          event->key.window = GDK_WINDOW(g_object_ref(gdk));
          event->key.send_event = TRUE;
          event->key.time = GDK_CURRENT_TIME;
          event->key.keyval = GDK_KEY_a;
          event->key.string = g_strdup("a");
          event->key.length = 1;
          gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
          gtk_widget_event(GTK_WIDGET(window->view), event);
          gdk_event_free(event);
        }
        return nullptr;
      },
      RunsOn::Main);
  d.add_automation(
      "automation_unresponsive_questions", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [label, dialog] : questions)
          list.push_back(
              {{"label", label},
               {"title",
                gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : ""},
               {"transient", gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr}});
        return list;
      },
      RunsOn::Main);
  d.add_automation(
      "automation_unresponsive_answer", CommandKind::Sync,
      [](const CommandCall& call) -> CommandResult {
        const auto found = questions.find(label_arg(call));
        if (found == questions.end()) return std::unexpected(std::string("no question for that window"));
        const bool close = call.args->is_object() && call.args->value("close", false);
        // After this answer has gone: ending a web process keeps the main
        // loop busy a while.
        post_to_main_thread([label = found->first, close] {
          // Looked up again by label, because the question may have closed between the posting and
          // this run, for instance when the page recovered. The response then takes the same path
          // through on_answer as a click.
          const auto open = questions.find(label);
          if (open != questions.end())
            gtk_dialog_response(GTK_DIALOG(open->second), close ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        });
        return nullptr;
      },
      RunsOn::Main);
}

}  // namespace doskel::app
