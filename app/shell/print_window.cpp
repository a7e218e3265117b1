#include "app/shell/print_window.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.hpp"
#include "app/pdf/print_service.hpp"
#include "app/settings/temp_dir.hpp"
#include "app/shell/main_thread.hpp"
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
  fs::path file;            // an HTML job's page; empty for an address job
  std::string own_address;  // that file's address
  bool address_job = false;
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

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string fresh_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

// The page's file, made exclusively so no name planted first is followed,
// and readable by its owner only.
Result<fs::path> write_page_file(const std::string& html) {
  auto dir = ensure_private_temp_dir();
  if (!dir) return fail("Could not prepare the PDF: " + dir.error().message);
  const fs::path path = *dir / ("doskel-pdf-" + fresh_uuid() + ".html");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Could not prepare the PDF: " + os_error_text(errno));
  std::size_t done = 0;
  while (done < html.size()) {
    const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      std::error_code ignored;
      fs::remove(path, ignored);
      return fail("Could not prepare the PDF: " + os_error_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

// Each segment of the absolute path percent-encoded.
std::optional<std::string> file_address(const fs::path& path) {
  const std::string text = path.string();
  if (text.empty() || text.front() != '/') return std::nullopt;
  gchar* uri = g_filename_to_uri(text.c_str(), nullptr, nullptr);
  if (!uri) return std::nullopt;
  std::string address(uri);
  g_free(uri);
  return address;
}

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(uri.substr(0, colon));
}

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

bool navigation_allowed(const PrintWindow& print, std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme == "data" || scheme == "about") return true;
  if (scheme == "http" || scheme == "https") return print.address_job;
  if (scheme == "file") return !print.address_job && without_fragment(uri) == print.own_address;
  return false;
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer data) {
  const auto& print = *static_cast<PrintWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && navigation_allowed(print, uri)) return FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download: nothing leaves
    // the page that way.
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      return FALSE;
  }
  // New windows included: the page prints where it is.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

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

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* print = static_cast<PrintWindow*>(data);
  // A page that loads again (reloading itself, say) does not print again.
  if (event != WEBKIT_LOAD_FINISHED || print->printed) return;
  print->printed = true;
  print->timer = g_timeout_add(kSettleMs, print_step, print);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* print = static_cast<PrintWindow*>(data);
  // A print dialog still open holds the view; its later loads must not
  // reach what is freed here.
  g_signal_handlers_disconnect_by_data(print->view, print);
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
  print->address_job = job.kind == PdfJob::Page::Address;
  print->file = std::move(file);
  if (!print->address_job) print->own_address = address;

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSettings* settings = webkit_settings_new();
  // The page is printed as it is: a document with no script of its own.
  if (!print->address_job) webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);  // the view keeps it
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
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), kept);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), kept);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), kept);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), kept);
  webkit_web_view_load_uri(view, address.c_str());
  return {};
}

// Any thread but the main thread: the page's file is written here, the
// window made on the main thread.
Result<bool> render(const PdfJob& job) {
  fs::path file;
  std::string address = job.page;
  if (job.kind == PdfJob::Page::Html) {
    TRY(written, write_page_file(job.page));
    file = written;
    auto made = file_address(file);
    if (!made) {
      std::error_code ignored;
      fs::remove(file, ignored);
      return fail("Could not prepare the PDF.");
    }
    address = std::move(*made);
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
