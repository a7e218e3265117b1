/*
 * Prints an HTML page to a PDF by handing the work to the main thread while the calling thread
 * waits on a future. The posted job loads the page file in an offscreen window, starts printing
 * once the load has finished, and lets the print operation's signals settle the promise. A
 * FilePrint holds the job's state on the main thread and is deleted when its window is destroyed,
 * so every ending goes through on_destroy. The caller shares only the promise and the `alive`
 * pointer with it.
 */
#include "app/shell/print_to_file.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "app/shell/main_thread.hpp"
#include "app/shell/print_view.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

// Counts from the posting of the job, so time spent queued for the main thread is part of it.
constexpr auto kLimit = std::chrono::minutes(2);

using Answer = std::shared_ptr<std::promise<Result<void>>>;

struct FilePrint {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  fs::path page_file;
  // The view's policy handler holds a pointer to this member, so it must stay in place until
  // on_destroy has disconnected that handler.
  PrintWalls walls;
  std::string output_address;
  bool landscape = true;
  // Keeps a later load in the same view from starting a second print.
  bool started = false;
  WebKitPrintOperation* operation = nullptr;  // held while it prints
  Answer answer;
  bool answered = false;
  // Main thread only: the window while it lives, for a caller that gave up.
  std::shared_ptr<GtkWidget*> alive;
};

void finish(FilePrint* print, Result<void> result) {
  // A promise takes one value, and a second would throw. WebKit sends "finished" after "failed"
  // too, so the success on_print_finished then reports is dropped and the error stands.
  if (!print->answered) {
    print->answered = true;
    print->answer->set_value(std::move(result));
  }
  // Not from inside the operation's own signal: the window goes on a
  // later turn of the loop, unless something closed it first.
  post_to_main_thread([alive = print->alive] {
    if (*alive) gtk_widget_destroy(*alive);
  });
}

void on_print_finished(WebKitPrintOperation*, gpointer data) { finish(static_cast<FilePrint*>(data), {}); }

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  finish(static_cast<FilePrint*>(data),
         fail(std::string("Could not prepare the PDF: ") + (error ? error->message : "printing failed")));
}

void start_printing(FilePrint* print) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  // The file printer of GTK's print backends, by the name it gives itself.
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, print->output_address.c_str());
  gtk_print_settings_set_orientation(
      settings, print->landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  GtkPageSetup* page = gtk_page_setup_new();
  gtk_page_setup_set_orientation(
      page, print->landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  WebKitPrintOperation* operation = webkit_print_operation_new(print->view);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, page);
  g_object_unref(settings);
  g_object_unref(page);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), print);
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), print);
  print->operation = operation;
  // Returns while the printing goes on, with no dialog. The handlers are connected and the
  // operation stored beforehand, so an early result finds both in place.
  webkit_print_operation_print(operation);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* print = static_cast<FilePrint*>(data);
  if (event != WEBKIT_LOAD_FINISHED || print->started) return;
  print->started = true;
  start_printing(print);
}

// Runs however the window goes: after finish, after the caller's time ran out, or closed by
// something else. The handlers are disconnected before the delete, as the view or the operation
// may outlive this object and would call back with a dangling pointer.
void on_destroy(GtkWidget*, gpointer data) {
  auto* print = static_cast<FilePrint*>(data);
  g_signal_handlers_disconnect_by_data(print->view, print);
  // make_print_view connected its handlers with the address of the walls as data, so the line
  // above does not match them.
  g_signal_handlers_disconnect_by_data(print->view, &print->walls);
  if (print->operation) {
    g_signal_handlers_disconnect_by_data(print->operation, print);
    g_object_unref(print->operation);
  }
  std::error_code ignored;
  fs::remove(print->page_file, ignored);
  *print->alive = nullptr;
  // Reached when no print signal came first. A caller still waiting gets this error at once
  // instead of waiting out the limit; one that gave up no longer reads it.
  if (!print->answered) print->answer->set_value(fail("Could not prepare the PDF: the page was closed"));
  delete print;
}

}  // namespace

Result<bool> print_to_file(const PdfJob& job) {
  if (job.kind != PdfJob::Page::Html) return fail("Could not prepare the PDF.");
  // Worked out before the page is written, so an output path without a URI leaves no page file
  // behind.
  gchar* output = g_filename_to_uri(job.output_path.c_str(), nullptr, nullptr);
  if (!output) return fail("Could not prepare the PDF.");
  std::string output_address(output);
  g_free(output);
  TRY(page, write_print_page(job.page));

  auto answer = std::make_shared<std::promise<Result<void>>>();
  auto done = answer->get_future();
  auto alive = std::make_shared<GtkWidget*>(nullptr);
  // Everything is captured by value: the caller may have given up and returned before this runs,
  // and `job` with it.
  post_to_main_thread([answer, page, output_address, landscape = job.landscape, alive] {
    auto* print = new FilePrint;
    print->page_file = page.file;
    print->walls.own_address = page.address;
    print->output_address = output_address;
    print->landscape = landscape;
    print->answer = answer;
    print->alive = alive;
    print->view = make_print_view(print->walls);
    print->window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(print->window), 1280, 900);
    gtk_container_add(GTK_CONTAINER(print->window), GTK_WIDGET(print->view));
    gtk_widget_show_all(print->window);
    // Connected before the load begins, so no load event is missed and the cleanup is in place
    // from the start.
    g_signal_connect(print->view, "load-changed", G_CALLBACK(on_load), print);
    g_signal_connect(print->window, "destroy", G_CALLBACK(on_destroy), print);
    *alive = print->window;
    webkit_web_view_load_uri(print->view, page.address.c_str());
  });
  try {
    if (done.wait_for(kLimit) != std::future_status::ready) {
      // The window may only be touched on the main thread, so its end is posted there. `*alive` is
      // null if it has already gone, which makes this a no-op.
      post_to_main_thread([alive] {
        if (*alive) gtk_widget_destroy(*alive);
      });
      return fail("Could not prepare the PDF: printing took too long");
    }
    TRY_VOID(done.get());
  } catch (const std::future_error&) {
    return fail("Could not prepare the PDF: the program is closing");
  }
  return true;
}

}  // namespace doskel::app
