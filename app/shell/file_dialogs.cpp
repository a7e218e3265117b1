/*
 * Runs a desktop file chooser on behalf of a thread that needs its answer. The hook posts the work
 * to the main thread and blocks on a future; there the request is turned into a GTK dialog, run to
 * its end, and the choice put in the promise. The wait runs no main loop, so the hook belongs on
 * other threads.
 */
#include "app/shell/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "app/shell/main_thread.hpp"

namespace doskel::app {

namespace {

// Both open modes share one action; choosing several files is switched on separately in
// show_on_main.
GtkFileChooserAction action_of(DialogMode mode) {
  switch (mode) {
    case DialogMode::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogMode::Folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogMode::OpenFile:
    case DialogMode::OpenFiles:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// Answers URIs, not paths. GTK hands over the list and its strings, so both are freed once copied.
std::vector<std::string> chosen_addresses(GtkFileChooser* chooser) {
  std::vector<std::string> chosen;
  GSList* uris = gtk_file_chooser_get_uris(chooser);
  for (GSList* item = uris; item; item = item->next)
    chosen.emplace_back(static_cast<const char*>(item->data));
  g_slist_free_full(uris, g_free);
  return chosen;
}

void show_on_main(const DialogRequest& request, std::promise<std::vector<std::string>>& answer) {
  const GtkFileChooserAction action = action_of(request.mode);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), nullptr, action,
                                  action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const auto& filter : request.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    // Extensions come without a dot: "png" becomes "*.png", while "*" stays and matches every
    // file.
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(file_filter, extension == "*" ? "*" : ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  if (request.mode == DialogMode::OpenFiles) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  // The dialog runs a loop of its own, so the main loop's other work goes on.
  std::vector<std::string> chosen;
  // Any other response, such as cancelling, leaves the list empty, and the waiting thread still
  // gets its answer.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    chosen = chosen_addresses(chooser);
  g_object_unref(dialog);
  answer.set_value(std::move(chosen));
}

}  // namespace

FileDialogHooks native_file_dialogs() {
  return FileDialogHooks{[](const DialogRequest& request) {
    // A promise cannot be copied; sharing it lets the lambda be, and keeps it alive until
    // set_value returns.
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto answer = promise->get_future();
    post_to_main_thread([request, promise] { show_on_main(request, *promise); });
    return answer.get();
  }};
}

}  // namespace doskel::app
