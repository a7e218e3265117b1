#include "app/shell/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "app/shell/main_thread.hpp"

namespace doskel::app {

namespace {

using Picked = std::optional<std::filesystem::path>;

Picked run_dialog(const std::string& title, const FileFilter& filter, GtkFileChooserAction action,
                  const std::string& suggested) {
  auto promise = std::make_shared<std::promise<Picked>>();
  auto answer = promise->get_future();
  post_to_main_thread([=] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, action,
                                    action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", "_Cancel");
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
    }
    Picked picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        picked = std::filesystem::path(name);
        g_free(name);
      }
    }
    g_object_unref(dialog);
    promise->set_value(std::move(picked));
  });
  return answer.get();
}

}  // namespace

FileDialogHooks native_file_dialogs() {
  return FileDialogHooks{
      [](const std::string& title, const FileFilter& filter) {
        return run_dialog(title, filter, GTK_FILE_CHOOSER_ACTION_OPEN, "");
      },
      [](const std::string& title, const FileFilter& filter, const std::string& suggested) {
        return run_dialog(title, filter, GTK_FILE_CHOOSER_ACTION_SAVE, suggested);
      },
  };
}

}  // namespace doskel::app
