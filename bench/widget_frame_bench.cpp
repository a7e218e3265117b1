// Fifty generated pages opened one after another as frames of one host
// page in a real WebKitGTK view, each page on an origin of its own as the
// "widget" scheme serves them: with the head the program serves now (links
// to the kit's cached files on the kit host all pages share), with the kit
// inline in every head (as pages were served before), and bare (the page's HTML alone, no head). The time
// is from adding a frame to its load event. "ratio_linked_to_bare" is the
// served page's time over the bare frame's (goal: 2 or less);
// "ratio_inline_to_bare" the same for the inline head. Needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/shell/widget_scheme.hpp"
#include "core/widget/page_head.hpp"
#include "core/widget/widget_route.hpp"

extern "C" GResource* doskel_frontend_get_resource(void);

namespace {

constexpr int kFrames = 50;

std::string resource(const char* name) {
  GBytes* bytes = g_resources_lookup_data((std::string("/app/doskel/frontend/widget/") + name).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// A small generated app: styles, markup and a script of its own.
const std::string& page_html() {
  static const std::string html = [] {
    std::string rows;
    for (int i = 0; i < 30; ++i)
      rows +=
          "<li><input type=checkbox> <span>Task " + std::to_string(i) + "</span><button>Remove</button></li>";
    return "<!doctype html><html><head><title>Tasks</title><style>body{font:14px sans-serif;margin:16px}"
           "li{display:flex;gap:8px;padding:4px 0}button{margin-left:auto}</style></head><body>"
           "<h1>Tasks</h1><form id=f><input id=n placeholder='New task'><button>Add</button></form><ul "
           "id=l>" +
           rows +
           "</ul><script>document.getElementById('f').onsubmit=(e)=>{e.preventDefault();"
           "const li=document.createElement('li');li.textContent=document.getElementById('n').value;"
           "document.getElementById('l').append(li);};"
           // What the page got of the kit, for the host to check.
           "parent.postMessage([typeof window.doskel,typeof "
           "window.qemo,document.styleSheets.length].join(),'*');"
           "</script></body></html>";
  }();
  return html;
}

// The kit inline in the head, as every page carried it before.
const std::string& inline_document() {
  static const std::string page = [] {
    const std::string head =
        R"(<meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><style>)" +
        resource("tokens.css") + resource("blocks.css") + "</style><script>" + resource("bridge.js") +
        "</script><script>" + resource("helper.js") + "</script>";
    return doskel::core::insert_page_head(page_html(), head);
  }();
  return page;
}

const std::string kHost =
    "<!doctype html><html><body><script>"
    "const seen = [];"
    "addEventListener('message', (e) => seen.push(e.data));"
    "window.openFrames = async (kind, run, count) => {"
    "  seen.length = 0;"
    "  const t0 = performance.now();"
    "  for (let i = 0; i < count; i++) {"
    "    const id = kind + '-' + run + '-' + i;"
    "    const f = document.createElement('iframe');"
    "    f.width = 320; f.height = 200;"
    "    await new Promise((r) => { f.onload = r; f.src = 'widget://' + id + '.localhost/' + id;"
    "                                document.body.append(f); });"
    "  }"
    "  const ms = (performance.now() - t0) / count;"
    "  await new Promise((r) => setTimeout(r, 50));"
    "  document.body.querySelectorAll('iframe').forEach((f) => f.remove());"
    "  const want = kind === 'bare' ? 'undefined,undefined,1' : 'object,object,2';"
    "  return seen.length === count && seen.every((s) => s === want) ? ms : -1;"
    "};</script></body></html>";

void respond(WebKitURISchemeRequest* request, const std::string& body, const char* type, bool policy,
             const std::string& host) {
  auto* owned = new std::string(body);
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  if (policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                doskel::core::widget_page_policy(host).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const std::string path = g_uri_get_path(uri);
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  const auto route = doskel::core::route_widget_request(path, host);
  if (route.target == doskel::core::WidgetTarget::Script || route.target == doskel::core::WidgetTarget::Kit)
    return doskel::app::serve_widget_file(request, route.name);
  if (route.name == "host") return respond(request, kHost, "text/html", false, host);
  if (route.name.starts_with("linked-"))
    return respond(request, doskel::app::widget_page_document(page_html(), ""), "text/html; charset=utf-8",
                   true, host);
  if (route.name.starts_with("inline-"))
    return respond(request, inline_document(), "text/html; charset=utf-8", true, host);
  respond(request, page_html(), "text/html; charset=utf-8", false, host);
}

struct View {
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
};

View make_view() {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "widget", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "widget");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "widget");
  View v;
  v.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  v.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(v.window), 1200, 900);
  gtk_container_add(GTK_CONTAINER(v.window), GTK_WIDGET(v.view));
  gtk_widget_show_all(v.window);
  bool loaded = false;
  g_signal_connect(v.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(v.view, "widget://host.localhost/host");
  while (!loaded) g_main_context_iteration(nullptr, TRUE);
  g_signal_handlers_disconnect_matched(v.view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
  return v;
}

// Milliseconds per frame, or a negative number when a page failed or did not
// get the kit (its scripts and its style sheet) as its kind should.
double open_frames(WebKitWebView* view, const char* kind, int run) {
  struct Wait {
    bool done = false;
    double ms = -1;
  } wait;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "kind", "s", kind);
  g_variant_dict_insert(&args, "run", "i", run);
  g_variant_dict_insert(&args, "count", "i", kFrames);
  webkit_web_view_call_async_javascript_function(
      view, "return await window.openFrames(kind, run, count);", -1, g_variant_dict_end(&args), nullptr,
      nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          w->ms = jsc_value_to_double(value);
          g_object_unref(value);
        } else {
          g_error_free(error);
        }
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  return wait.ms;
}

void BM_GeneratedFramesAgainstBareFrames(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  // The program registers its compiled-in files as it starts.
  if (resource("bridge.js").empty()) g_resources_register(doskel_frontend_get_resource());
  View v = make_view();
  // A first round of each warms the web process and the program's caches.
  for (const char* kind : {"bare", "linked", "inline"}) open_frames(v.view, kind, -1);
  double bare = 0, linked = 0, inlined = 0;
  int run = 0;
  for (auto _ : state) {
    bare += open_frames(v.view, "bare", run);
    linked += open_frames(v.view, "linked", run);
    inlined += open_frames(v.view, "inline", run);
    ++run;
  }
  if (bare <= 0 || linked <= 0 || inlined <= 0)
    state.SkipWithError("a frame did not load, or did not get the kit as its kind should");
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_bare"] = bare / n;
  state.counters["ms_linked"] = linked / n;
  state.counters["ms_inline"] = inlined / n;
  state.counters["ratio_linked_to_bare"] = linked / bare;
  state.counters["ratio_inline_to_bare"] = inlined / bare;
  gtk_widget_destroy(v.window);
}
BENCHMARK(BM_GeneratedFramesAgainstBareFrames)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
