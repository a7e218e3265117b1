#include "app/shell/print_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatcher.hpp"
#include "app/agent/pdf/print_service.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/print_to_file.hpp"
#include "app/shell/print_view.hpp"
#include "app/shell/shell_state.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "pdf-export";
constexpr int kWidth = 1280;
constexpr int kHeight = 900;
// Time for late layout (web fonts, pictures) before the dialog takes the
// page as it is.
constexpr guint kSettleMs = 600;

struct PrintWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  fs::path file;  // an HTML job's page; empty for an address job
  PrintWalls walls;
  bool printed = false;  // the first finished load started the print step
  guint timer = 0;
};

// Main thread only.
PrintWindow* current = nullptr;
int windows_alive = 0;

void run_system_dialog(GtkWindow* window, WebKitWebView* view) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_run_dialog(operation, window);
  g_object_unref(operation);
}

// Main thread only; a driven run replaces it (see the test commands).
std::function<void(GtkWindow*, WebKitWebView*)> print_dialog = run_system_dialog;

gboolean print_step(gpointer data) {
  auto* print = static_cast<PrintWindow*>(data);
  print->timer = 0;
  gtk_widget_show_all(print->window);
  gtk_window_present(GTK_WINDOW(print->window));
  // The dialog runs a loop of its own; the window may be replaced while it
  // is open, so it is held until the dialog returns.
  g_object_ref(print->window);
  g_object_ref(print->view);
  GtkWindow* window = GTK_WINDOW(print->window);
  WebKitWebView* view = print->view;
  print_dialog(window, view);
  g_object_unref(view);
  g_object_unref(window);
  return G_SOURCE_REMOVE;
}

void on_print_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* print = static_cast<PrintWindow*>(data);
  // A page that loads again (reloading itself, say) does not print again.
  if (event != WEBKIT_LOAD_FINISHED || print->printed) return;
  print->printed = true;
  print->timer = g_timeout_add(kSettleMs, print_step, print);
}

void on_print_window_destroy(GtkWidget*, gpointer data) {
  auto* print = static_cast<PrintWindow*>(data);
  // A print dialog still open holds the view; its later loads must not
  // reach what is freed here.
  g_signal_handlers_disconnect_by_data(print->view, print);
  g_signal_handlers_disconnect_by_data(print->view, &print->walls);
  if (print->timer) g_source_remove(print->timer);
  if (!print->file.empty()) {
    std::error_code ignored;
    fs::remove(print->file, ignored);
  }
  if (current == print) current = nullptr;
  --windows_alive;
  delete print;
}

Result<void> open_print_window(const PdfJob& job, fs::path file, std::string address) {
  close_print_window();
  auto print = std::make_unique<PrintWindow>();
  print->walls.address_job = job.kind == PdfJob::Page::Address;
  print->file = std::move(file);
  if (!print->walls.address_job) print->walls.own_address = address;
  WebKitWebView* view = make_print_view(print->walls);
  if (!view) return fail("Could not prepare the PDF: the print view could not be made");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), job.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_widget_set_name(window, kLabel);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  print->window = window;
  print->view = view;
  PrintWindow* kept = print.release();
  current = kept;
  ++windows_alive;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_print_page_load), kept);
  g_signal_connect(window, "destroy", G_CALLBACK(on_print_window_destroy), kept);
  webkit_web_view_load_uri(view, address.c_str());
  return {};
}

// Any thread but the main thread: the page's file is written here, the
// window made on the main thread.
Result<bool> render(const PdfJob& job) {
  if (!job.output_path.empty()) return print_to_file(job);
  fs::path file;
  std::string address = job.page;
  if (job.kind == PdfJob::Page::Html) {
    TRY(page, write_print_page(job.page));
    file = std::move(page.file);
    address = std::move(page.address);
  }
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto opened = promise->get_future();
  post_to_main_thread([promise, job, file, address] {
    auto made = open_print_window(job, file, address);
    // A window that could not be made takes no file with it.
    if (!made && !file.empty()) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
    promise->set_value(std::move(made));
  });
  try {
    TRY_VOID(opened.get());
  } catch (const std::future_error&) {
    return fail("Could not prepare the PDF: the program is closing");
  }
  return false;
}

// What a driven run sees of the print dialogs it hooked.
struct HookedDialogs {
  std::mutex lock;
  nlohmann::ordered_json shown = nlohmann::ordered_json::array();
};

HookedDialogs& hooked() {
  static HookedDialogs kept;
  return kept;
}

void add_print_test_commands(Dispatcher& dispatcher) {
  // A page printed as given, without the static page's policy in front of
  // it, so the tests reach the print view's own walls.
  dispatcher.add_automation("automation_print_html", CommandKind::Async,
                            [](const CommandCall& call) -> CommandResult {
                              PdfJob job;
                              job.page = call.args->value("html", "");
                              job.title = call.args->value("title", "");
                              job.output_path = call.args->value("output", "");
                              job.landscape = call.args->value("landscape", true);
                              TRY(written, render_html_to_pdf(job));
                              return written;
                            });
  // From now on the print step records the page instead of showing the
  // system's dialog.
  dispatcher.add_automation(
      "automation_hook_print_dialog", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult {
        print_dialog = [](GtkWindow* window, WebKitWebView* view) {
          const char* uri = webkit_web_view_get_uri(view);
          auto& kept = hooked();
          std::lock_guard held(kept.lock);
          kept.shown.push_back({{"uri", uri ? uri : ""},
                                {"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
                                {"visible", gtk_widget_get_visible(GTK_WIDGET(window)) == TRUE}});
        };
        return nullptr;
      },
      RunsOn::Main);
  dispatcher.add_automation(
      "automation_print_window", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult {
        nlohmann::ordered_json state{{"alive", windows_alive}};
        if (current) {
          const char* uri = webkit_web_view_get_uri(current->view);
          state["uri"] = uri ? uri : "";
          state["title"] = gtk_window_get_title(GTK_WINDOW(current->window));
          state["file"] = current->file.string();
          state["visible"] = gtk_widget_get_visible(current->window) == TRUE;
          int width = 0, height = 0;
          gtk_window_get_default_size(GTK_WINDOW(current->window), &width, &height);
          state["size"] = {width, height};
          state["javascript"] =
              webkit_settings_get_enable_javascript(webkit_web_view_get_settings(current->view)) == TRUE;
          state["ephemeral"] = webkit_web_view_is_ephemeral(current->view) == TRUE;
        }
        auto& kept = hooked();
        std::lock_guard held(kept.lock);
        state["dialogs"] = kept.shown;
        return state;
      },
      RunsOn::Main);
}

}  // namespace

void close_print_window() {
  if (current) gtk_widget_destroy(current->window);
}

void register_print_window(Shell& shell) {
  install_pdf_renderer(render);
  if (shell.options().automation) add_print_test_commands(shell.dispatcher());
}

}  // namespace doskel::app
