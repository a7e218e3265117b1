// How late a long answer's pieces are shown in the real main page, against a
// bare paragraph fed the same pieces the same way, in a real WebKitGTK view.
//
// The main page is the program's own (its page, script and style sheets as
// compiled into the program, served on the front end's origin, with the
// command bridge the program injects); commands are answered here, only the
// session token with a value. A 55 KB answer (plain paragraphs) goes out in
// 37-character pieces on a fixed schedule, one every 4 ms, each as an
// "agent://delta" event through the bridge as the shell sends every event.
// The bare page, on the same origin with the same bridge, appends each
// piece's text to one text node of a paragraph. A piece's delay is from its
// scheduled time until a check after a frame's drawing finds it in the laid
// out page. "ratio" is the median delay of the last tenth of the answer in
// the main page over the bare page's (goal: 2 or less); the p90 figures are
// printed beside. "ratio_app" is the same for the main page while an app is
// on screen above the conversation (a small generated page, served as the
// "widget" scheme serves apps, shown through the stage's "agent://render"
// event and left idle; goal: 2 or less), "app_idle_cpu_pct" the web
// processes' processor time while that app sat idle for a second. The view
// draws with the renderer the program chooses for this machine
// (`choose_web_renderer`), the bare page with the same one. Needs a display.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/bridge.hpp"
#include "app/shell/web_renderer.hpp"
#include "app/shell/widget_scheme.hpp"
#include "quantile.hpp"
#include "core/widget/widget_route.hpp"

extern "C" GResource* doskel_frontend_get_resource(void);

namespace {

constexpr std::size_t kAnswerBytes = 55 * 1024;
constexpr std::size_t kPiece = 37;
constexpr double kIntervalMs = 4;
constexpr int kClockSamples = 40;

std::string answer_text() {
  const std::vector<std::string> words = {"the",   "stream", "keeps",     "writing", "plain",
                                          "words", "into",   "a",         "long",    "answer",
                                          "that",  "grows",  "paragraph", "after",   "paragraph"};
  std::string text;
  for (std::size_t n = 0; text.size() < kAnswerBytes; ++n)
    text += words[n % words.size()] + (n % 70 == 69 ? ".\n\n" : " ");
  text.resize(kAnswerBytes);
  return text;
}

// A paragraph that holds every character it is sent, and nothing else.
constexpr const char* kBarePage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title><style>body{font:14px "
    "sans-serif;margin:0}#bare{position:fixed;inset:0;margin:0;overflow:auto}</style></head><body><p "
    "id=bare></p><script>const text=document.createTextNode('');document.getElementById('bare').append(text);"
    "window.addEventListener('message',(e)=>{if(e.source!==window||e.origin!==location.origin)return;"
    "const m=e.data;if(m&&m.doskel==='event'&&m.name==='agent://delta')text.appendData(m.payload.text);});"
    "</script></body></html>";

const char* mime_for(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// The front end's files as the program serves them, and the bare page.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  GBytes* bytes = path == "/bench-bare.html"
                      ? g_bytes_new_static(kBarePage, std::char_traits<char>::length(kBarePage))
                      : g_resources_lookup_data(("/app/doskel/frontend" + path).c_str(),
                                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   mime_for(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// An app as the model writes them: styles, a form and a list, a script.
const std::string& app_html() {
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
           "document.getElementById('l').append(li);};</script></body></html>";
  }();
  return html;
}

// The app's page with the head the program serves, and the kit's files.
void on_widget_request(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const std::string path = g_uri_get_path(uri);
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  const auto route = doskel::core::route_widget_request(path, host);
  if (route.target == doskel::core::WidgetTarget::Script || route.target == doskel::core::WidgetTarget::Kit)
    return doskel::app::serve_widget_file(request, route.name);
  auto* body = new std::string(doskel::app::widget_page_document(app_html(), ""));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
  soup_message_headers_append(headers, "Content-Security-Policy",
                              doskel::core::widget_page_policy(host).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The back end's side of the bridge: the session token, and every other
// command refused, as a back end without its services would.
gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* name = jsc_value_object_get_property(value, "name");
  char* text = jsc_value_to_string(name);
  const std::string answer = std::string(text) == "get_session_token"
                                 ? R"({"ok":true,"value":"bench"})"
                                 : R"({"ok":false,"value":"unavailable"})";
  g_free(text);
  g_object_unref(name);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

// Processor time, in clock ticks, of this process's children (the web and
// network processes) so far.
long children_ticks() {
  long sum = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0, utime = 0, stime = 0;
    // Fields after the name: state, ppid, 9 more, then utime and stime.
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &state,
                    &parent, &utime, &stime) == 4 &&
        parent == getpid())
      sum += utime + stime;
  }
  closedir(proc);
  return sum;
}

// Set when the view's web process ended: the engine's own crashes (seen in
// the software GL driver under heavy load) end a round, never hang it.
bool web_process_ended = false;

double now_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

// Runs `body` as an async function in the page with `args`; its result as
// text, or "error: …" when the call failed.
std::string call_page(WebKitWebView* view, const char* body, GVariant* args) {
  struct Wait {
    bool done = false;
    std::string text;
  } wait;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, args, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          w->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        if (value) {
          char* text = jsc_value_to_string(value);
          w->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  return wait.text;
}

void load(WebKitWebView* view, const char* uri) {
  bool loaded = false;
  const gulong handler = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
      }),
      &loaded);
  webkit_web_view_load_uri(view, uri);
  while (!loaded && !web_process_ended) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(view, handler);
}

void pause_ms(int ms) {
  bool over = false;
  g_timeout_add(
      static_cast<guint>(ms),
      +[](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// Watches the page's text: after every frame callback (the page's own
// included, once what it set off has been drawn into the tree) and once a
// frame besides, it lays the page out and notes the time each piece is
// first there. Also notes the page clock's offset from this process's
// ("bench://clock" events carry the sending time).
constexpr const char* kWatch = R"JS(
  const ends = JSON.parse(endsJson);
  const seen = new Array(ends.length).fill(-1);
  const offsets = [];
  let next = 0;
  const check = () => {
    if (next >= ends.length) return;
    const element = document.querySelector(target);
    if (!element) return;
    void element.offsetHeight;
    const count = element.textContent.length;
    const now = performance.now();
    for (; next < ends.length && ends[next] <= count; next++) seen[next] = now;
  };
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frame((ts) => { callback(ts); Promise.resolve().then(check); });
  let looping = true;
  const loop = () => frame(() => { check(); if (looping) loop(); });
  loop();
  const onClock = (event) => {
    const m = event.data;
    if (m && m.doskel === "event" && m.name === "bench://clock") offsets.push(performance.now() - m.payload.t);
  };
  window.addEventListener("message", onClock);
  window.benchFinish = async () => {
    const end = performance.now() + 30000;
    while (next < ends.length && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
    looping = false;
    window.requestAnimationFrame = frame;
    window.removeEventListener("message", onClock);
    const element = document.querySelector(target);
    return JSON.stringify({ seen, offset: Math.min(...offsets), count: element ? element.textContent.length : -1 });
  };
  return true;
)JS";

struct Tail {
  double p50 = -1;
  double p90 = -1;
  double idle_cpu = 0;  // per cent of one processor while the app sat idle
  std::string error;    // why there are no figures
};

std::string failure(const char* uri, const std::string& what) {
  return std::string(uri) + ": " + (web_process_ended ? "the web process ended" : what);
}

// Streams the answer into the page at `uri` once; the delays of its last
// tenth, or why there are none.
Tail stream_once(WebKitWebView* view, const char* uri, const char* target, bool blank_lines_drawn,
                 const std::vector<std::string>& pieces, bool with_app = false) {
  web_process_ended = false;
  double idle_cpu = 0;
  load(view, uri);
  GVariantDict ready;
  g_variant_dict_init(&ready, nullptr);
  g_variant_dict_insert(&ready, "ready", "s", target == std::string("#bare") ? "#bare" : ".composer-area");
  if (call_page(view,
                "await new Promise((r) => { const t = () => document.querySelector(ready) ? r(true) : "
                "setTimeout(t, "
                "10); t(); }); return true;",
                g_variant_dict_end(&ready)) != "true")
    return {.error = failure(uri, "did not start")};
  if (with_app) {
    // The app goes on screen as a turn's page does, and is given time to
    // load and settle before the answer starts.
    doskel::app::send_event_to_view(view, "agent://render",
                                    R"({"task":1,"id":"bench-app","title":"Tasks","app":null})");
    if (call_page(view,
                  "await new Promise((r) => { const t = () => document.querySelector('.pane-frame iframe') ? "
                  "r(true) : setTimeout(t, 10); t(); }); return true;",
                  nullptr) != "true")
      return {.error = failure(uri, "the app was not shown")};
    pause_ms(500);
    const long before = children_ticks();
    const double t0 = now_ms();
    pause_ms(1000);
    idle_cpu = static_cast<double>(children_ticks() - before) * 1000.0 /
               static_cast<double>(sysconf(_SC_CLK_TCK)) / (now_ms() - t0) * 100.0;
  }

  // The answer's paragraphs are drawn without their line breaks; the bare
  // paragraph keeps every character.
  std::vector<std::size_t> ends;
  std::size_t total = 0;
  for (const auto& piece : pieces) {
    total += blank_lines_drawn
                 ? piece.size()
                 : piece.size() - static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    ends.push_back(total);
  }
  GVariantDict watch;
  g_variant_dict_init(&watch, nullptr);
  g_variant_dict_insert(&watch, "endsJson", "s", nlohmann::json(ends).dump().c_str());
  g_variant_dict_insert(&watch, "target", "s", target);
  if (call_page(view, kWatch, g_variant_dict_end(&watch)) != "true")
    return {.error = failure(uri, "the watch could not be set")};

  for (int i = 0; i < kClockSamples; ++i) {
    doskel::app::send_event_to_view(view, "bench://clock", nlohmann::json{{"t", now_ms()}}.dump());
    pause_ms(2);
  }

  std::vector<std::string> payloads;
  for (const auto& piece : pieces) payloads.push_back(nlohmann::json{{"task", 1}, {"text", piece}}.dump());
  struct Pump {
    WebKitWebView* view;
    const std::vector<std::string>* payloads;
    double t0;
    std::size_t sent = 0;
  } pump{view, &payloads, now_ms() + 50};
  const auto due = [&](std::size_t i) { return pump.t0 + static_cast<double>(i) * kIntervalMs; };
  while (pump.sent < payloads.size()) {
    const double wait = due(pump.sent) - now_ms();
    if (wait > 0) pause_ms(static_cast<int>(std::ceil(wait)));
    while (pump.sent < payloads.size() && due(pump.sent) <= now_ms())
      doskel::app::send_event_to_view(view, "agent://delta", payloads[pump.sent++]);
    g_main_context_iteration(nullptr, FALSE);
  }

  const std::string finish = call_page(view, "return await window.benchFinish();", nullptr);
  const auto result = nlohmann::json::parse(finish, nullptr, false);
  if (!result.is_object()) return {.error = failure(uri, finish)};
  if (!result["offset"].is_number()) return {.error = std::string(uri) + ": no clock event came"};
  const double offset = result["offset"].get<double>();
  const auto& seen = result["seen"];
  std::vector<double> tail;
  for (std::size_t i = pieces.size() - pieces.size() / 10; i < pieces.size(); ++i) {
    if (!seen[i].is_number() || seen[i].get<double>() < 0)
      return {.error = std::string(uri) + ": piece " + std::to_string(i) + " of " +
                       std::to_string(pieces.size()) + " never shown; " + result["count"].dump() + " of " +
                       std::to_string(total) + " characters were"};
    tail.push_back(seen[i].get<double>() - (due(i) + offset));
  }
  return {doskel::bench::quantile(tail, 0.5), doskel::bench::quantile(tail, 0.9), idle_cpu};
}

void BM_LongAnswerAgainstBareParagraph(benchmark::State& state) {
  doskel::app::choose_web_renderer();
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  g_resources_register(doskel_frontend_get_resource());
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "doskel", on_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "widget", on_widget_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "doskel");
  webkit_security_manager_register_uri_scheme_as_secure(security, "widget");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "widget");
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  doskel::app::install_bridge(manager);
  g_signal_connect(manager, "script-message-with-reply-received::doskel", G_CALLBACK(on_call), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                     web_process_ended = true;
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  std::vector<std::string> pieces;
  const std::string text = answer_text();
  for (std::size_t i = 0; i < text.size(); i += kPiece) pieces.push_back(text.substr(i, kPiece));
  const auto bare = [&] {
    return stream_once(view, "doskel://localhost/bench-bare.html", "#bare", true, pieces);
  };
  const auto answer = [&] {
    return stream_once(view, "doskel://localhost/index.html", ".conversation-turn:last-child .answer-text",
                       false, pieces);
  };
  const auto beside_app = [&] {
    return stream_once(view, "doskel://localhost/index.html", ".conversation-turn:last-child .answer-text",
                       false, pieces, true);
  };
  // A first round of each warms the web process.
  bare();
  answer();
  beside_app();
  Tail sum_bare, sum_answer, sum_app;
  sum_bare = sum_answer = sum_app = {0, 0};
  std::string error;
  for (auto _ : state) {
    const Tail b = bare();
    const Tail a = answer();
    const Tail p = beside_app();
    if (error.empty()) error = !b.error.empty() ? b.error : !a.error.empty() ? a.error : p.error;
    sum_app.p50 += p.p50;
    sum_app.p90 += p.p90;
    sum_app.idle_cpu += p.idle_cpu;
    sum_bare.p50 += b.p50;
    sum_bare.p90 += b.p90;
    sum_answer.p50 += a.p50;
    sum_answer.p90 += a.p90;
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_bare_p50"] = sum_bare.p50 / n;
  state.counters["ms_bare_p90"] = sum_bare.p90 / n;
  state.counters["ms_answer_p50"] = sum_answer.p50 / n;
  state.counters["ms_answer_p90"] = sum_answer.p90 / n;
  state.counters["ratio"] = sum_answer.p50 / sum_bare.p50;
  state.counters["ms_app_p50"] = sum_app.p50 / n;
  state.counters["ms_app_p90"] = sum_app.p90 / n;
  state.counters["ratio_app"] = sum_app.p50 / sum_bare.p50;
  state.counters["app_idle_cpu_pct"] = sum_app.idle_cpu / n;
  state.SetLabel("goal: ratio <= 2, ratio_app <= 2");
  gtk_widget_destroy(window);
  g_object_unref(manager);
  g_object_unref(context);
}
BENCHMARK(BM_LongAnswerAgainstBareParagraph)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
