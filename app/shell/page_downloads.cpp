/*
 * Takes one page download at a time from WebKit's first signal to a file the person chose. The
 * slot `active` holds the download under way. on_download_started fills it, WebKit's request for a
 * destination opens the save dialog, and the answer either sets the destination, asks about
 * replacing a file, or cancels. end_active empties the slot, reached from the "finished" signal or
 * from cancel_active. The dialogs answer through signals rather than a nested loop, so the
 * download may have ended between two steps; the answer handlers therefore look at the slot first.
 */
#include "app/shell/page_downloads.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/shell_state.hpp"
#include "base/diagnostics.hpp"

namespace doskel::app {
namespace {

constexpr const char* kSaveTitle = "Save a file from the page";

// The download under way, from its start to its end.
struct Active {
  WebKitDownload* download = nullptr;  // a reference of ours
  std::string name;                    // the name offered in the dialog
  GtkWidget* dialog = nullptr;         // the question on screen, if any
  const char* question = "";           // "save" or "replace"
  // Kept while the replace question is open, because its answer handler is given no path.
  std::filesystem::path chosen;
};

// Empty means that no download is under way. Its address is also the user data of the download's
// handlers, the key by which end_active disconnects them.
std::optional<Active> active;

void close_question() {
  if (!active || !active->dialog) return;
  GtkWidget* dialog = active->dialog;
  // Cleared before the destroy, so whatever runs during it finds no dialog left to close.
  active->dialog = nullptr;
  gtk_widget_destroy(dialog);
}

void end_active(WebKitDownload* download) {
  // Makes a second call for the same download harmless: the slot is empty by then. A download that
  // is not the current one cannot end the one that is.
  if (!active || active->download != download) return;
  close_question();
  g_signal_handlers_disconnect_matched(download, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &active);
  g_object_unref(download);
  active.reset();
}

void cancel_active() {
  if (!active) return;
  // Copied out because the cancel may empty the slot before it returns.
  WebKitDownload* download = active->download;
  close_question();
  // Cancelling reports "failed" and "finished", which end it.
  webkit_download_cancel(download);
  // Covers a cancel whose signals have not come yet. If they have, this changes nothing.
  end_active(download);
}

GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A view outside any window is its own toplevel, hence the type check below. With null the
  // dialog opens without a parent.
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// The page's name for the file, as a name alone: no folder of the page's
// choosing, nothing hidden.
std::string offered_name(const char* suggested) {
  // Keeps what follows the last slash: "../../.profile" gives ".profile", and the loop makes that
  // "profile". "docs/" has nothing after the slash and ends as "download".
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : "";
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  return name.empty() ? "download" : name;
}

void show_save_dialog();

// Ends the wait that on_decide_destination began, and needs the slot filled. The overwrite flag
// goes in before the destination, since the destination is what lets the download go on. With
// `replace` false, a file that appeared after the check in destination_chosen makes the download
// fail instead of being overwritten.
void start_writing(const std::filesystem::path& path, bool replace) {
  webkit_download_set_allow_overwrite(active->download, replace);
  // A relative path has no file URI, so it ends in a cancel.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    log_line("a download was not saved: its place cannot be named");
    return cancel_active();
  }
  webkit_download_set_destination(active->download, uri);
  g_free(uri);
}

// Any answer but Replace, closing the question included, goes back to the save dialog, so
// declining does not lose the download.
void on_replace_answer(GtkDialog*, gint response, gpointer) {
  if (!active) return;
  close_question();
  if (response == GTK_RESPONSE_ACCEPT) return start_writing(active->chosen, true);
  show_save_dialog();
}

// What the person picked in the save dialog: a file already there is
// replaced only when they say so.
void destination_chosen(const std::filesystem::path& path) {
  if (!active) return;
  close_question();
  active->chosen = path;
  struct stat seen {};
  // lstat looks at the entry itself, so a symbolic link counts as a file there even when its
  // target is gone. An error of any kind counts as nothing there, and overwriting then stays off.
  if (lstat(path.c_str(), &seen) != 0) return start_writing(path, false);
  GtkWidget* ask = gtk_message_dialog_new(
      window_of(active->download), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
      "A file named “%s” already exists. Do you want to replace it?", path.filename().c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                         nullptr);
  // Enter means Cancel here, so a hasty key press replaces nothing.
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
  g_signal_connect(ask, "response", G_CALLBACK(on_replace_answer), nullptr);
  active->dialog = ask;
  active->question = "replace";
  gtk_widget_show_all(ask);
}

void on_save_answer(GtkDialog* dialog, gint response, gpointer) {
  if (!active) return;
  // Closing the dialog's window arrives as a response too, and cancels like the button.
  if (response != GTK_RESPONSE_ACCEPT) return cancel_active();
  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!name) return cancel_active();
  const std::filesystem::path path(name);
  g_free(name);
  destination_chosen(path);
}

// Opens the first question and opens it again after a declined replace. Both times it starts from
// the offered name in the downloads folder, not from the place picked before. The chooser is not
// told to confirm overwriting, as destination_chosen asks that itself.
void show_save_dialog() {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(kSaveTitle, window_of(active->download), GTK_FILE_CHOOSER_ACTION_SAVE,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Null when the system has no downloads folder set; the home folder stands in.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), active->name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_answer), nullptr);
  active->dialog = dialog;
  active->question = "save";
  gtk_widget_show_all(dialog);
}

// Returns TRUE on both paths, which keeps WebKit's default handler from choosing a place itself.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  if (!active || active->download != download) {
    webkit_download_cancel(download);
    return TRUE;
  }
  active->name = offered_name(suggested);
  show_save_dialog();
  // The download waits until the person has answered.
  return TRUE;
}

// Only logs, and stays silent about a cancel. WebKit sends "finished" after "failed" as well, so
// on_finished does the clearing.
void on_failed(WebKitDownload*, GError* error, gpointer) {
  if (error && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    log_line(std::string("a download failed: ") + error->message);
}

void on_finished(WebKitDownload* download, gpointer) { end_active(download); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  if (active) {
    log_line("a download was refused: another one is under way");
    // Refused before any handler is connected, so its end does not touch the download in the slot.
    webkit_download_cancel(download);
    return;
  }
  // The reference taken here is given back in end_active.
  active = Active{WEBKIT_DOWNLOAD(g_object_ref(download))};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &active);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), &active);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), &active);
}

void add_download_test_commands(Shell& shell) {
  Dispatcher& d = shell.dispatcher();
  // The question the person is asked about the download, if any.
  d.add_automation(
      "automation_download_question", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult {
        if (!active || !active->dialog) return nlohmann::ordered_json(nullptr);
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(active->dialog));
        return nlohmann::ordered_json{{"question", active->question},
                                      {"title", gtk_window_get_title(GTK_WINDOW(active->dialog))},
                                      {"name", active->name},
                                      {"modal", gtk_window_get_modal(GTK_WINDOW(active->dialog)) == TRUE},
                                      {"transient", parent != nullptr}};
      },
      RunsOn::Main);
  // Answers it as the person would: a place to save at (none cancels), or
  // whether to replace the file there.
  d.add_automation(
      "automation_download_answer", CommandKind::Sync,
      [](const CommandCall& call) -> CommandResult {
        if (!active || !active->dialog) return std::unexpected(std::string("no download question is open"));
        const auto& args = *call.args;
        if (std::string_view(active->question) == "replace") {
          const bool replace = args.is_object() && args.value("replace", false);
          // Sends the dialog's own response signal, so the same handler runs as for a click.
          gtk_dialog_response(GTK_DIALOG(active->dialog),
                              replace ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        } else if (args.is_object() && args.contains("path") && args["path"].is_string()) {
          // Skips the chooser and joins the path on_save_answer takes. A file already there still
          // brings up the replace question, which takes a second call to answer.
          destination_chosen(args["path"].get<std::string>());
        } else {
          gtk_dialog_response(GTK_DIALOG(active->dialog), GTK_RESPONSE_CANCEL);
        }
        return nullptr;
      },
      RunsOn::Main);
}

}  // namespace

// Call it once for each context. Connected twice, the second run of on_download_started would find
// the slot filled and cancel the download the first had just accepted.
void watch_page_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void register_page_downloads(Shell& shell) {
  watch_page_downloads(shell.context());
  if (shell.options().automation) add_download_test_commands(shell);
}

}  // namespace doskel::app
