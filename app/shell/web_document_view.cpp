#include "app/shell/web_document_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "app/shell/main_thread.hpp"
#include "app/shell/page_network.hpp"
#include "app/shell/shell_state.hpp"
#include "app/agent/tools/exec/open_vfile.hpp"
#include "base/diagnostics.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

// The only address the view ever shows: the stored bytes are loaded under
// it, so relative links lead nowhere.
constexpr const char* kDocumentBase = "about:blank";

struct DocumentView {
  Shell* shell = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string name;
  bool loading = false;
};

DocumentView document;

void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// The context with no way out, made once.
WebKitWebContext* sealed_context() {
  if (document.context) return document.context;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  route_to_refusing_proxy(webkit_web_context_get_website_data_manager(context), {});
  g_signal_connect(context, "download-started", G_CALLBACK(refuse_download), nullptr);
  document.context = context;
  return context;
}

// Only the load of the stored bytes itself (and empty frames) goes ahead:
// no refresh, link, form or frame elsewhere, no new window, and a response
// the view cannot show is never downloaded.
gboolean on_document_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && (std::strcmp(uri, kDocumentBase) == 0 || std::strcmp(uri, "about:srcdoc") == 0)) return FALSE;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_document_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) document.loading = true;
  if (event == WEBKIT_LOAD_FINISHED) document.loading = false;
}

void on_document_window_destroyed(GtkWidget*, gpointer) {
  document.window = nullptr;
  document.view = nullptr;
  document.loading = false;
}

Result<void> make_document_window() {
  WebKitWebContext* context = sealed_context();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  if (!view) return fail("the web view could not be made");
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  quiet_page_settings(settings);
  g_object_set(settings, "enable-javascript", FALSE, "enable-javascript-markup", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "enable-page-cache", FALSE,
               "enable-html5-database", FALSE, "enable-html5-local-storage", FALSE, "enable-webaudio", FALSE,
               "enable-webgl", FALSE, "enable-media-stream", FALSE, "enable-developer-extras", FALSE,
               nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_document_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_document_load), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  if (AppWindow* main = document.shell->find_window("main"))
    gtk_window_set_transient_for(GTK_WINDOW(window), main->window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_document_window_destroyed), nullptr);
  document.window = window;
  document.view = view;
  return {};
}

void show_document(const std::string& name, const std::string& type, const std::string& bytes) {
  if (!document.window) {
    if (auto made = make_document_window(); !made) {
      log_line("a stored web document was not shown: " + made.error().message);
      return;
    }
  }
  document.name = name;
  gtk_window_set_title(GTK_WINDOW(document.window), name.c_str());
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  webkit_web_view_load_bytes(document.view, data, type.c_str(), "UTF-8", kDocumentBase);
  g_bytes_unref(data);
  gtk_widget_show_all(document.window);
  gtk_window_present(GTK_WINDOW(document.window));
}

}  // namespace

void register_web_document_view(Shell& shell) {
  document.shell = &shell;
  set_web_document_viewer([](std::string name, std::string type, std::string bytes) {
    post_to_main_thread([name = std::move(name), type = std::move(type), bytes = std::move(bytes)] {
      show_document(name, type, bytes);
    });
  });
  if (!shell.options().automation) return;
  // What the view shows, for the end-to-end tests; {close: true} closes it.
  shell.dispatcher().add_automation(
      "automation_web_document_view", CommandKind::Sync,
      [](const CommandCall& call) -> CommandResult {
        if (call.args->is_object() && call.args->value("close", false) && document.window)
          gtk_widget_destroy(document.window);
        if (!document.view) return nlohmann::ordered_json(nullptr);
        const char* uri = webkit_web_view_get_uri(document.view);
        const char* title = webkit_web_view_get_title(document.view);
        return nlohmann::ordered_json{{"title", title ? title : ""},
                                      {"name", document.name},
                                      {"loading", document.loading},
                                      {"url", uri ? uri : ""},
                                      {"visible", gtk_widget_get_visible(document.window) == TRUE}};
      },
      RunsOn::Main);
}

}  // namespace doskel::app
