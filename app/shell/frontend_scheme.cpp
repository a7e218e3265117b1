#include "app/shell/frontend_scheme.hpp"

#include <libsoup/soup.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/bridge.hpp"
#include "app/shell/shell_state.hpp"

extern "C" GResource* doskel_frontend_get_resource(void);

namespace doskel::app {
namespace {

constexpr const char* kResourcePrefix = "/app/doskel/frontend";
constexpr std::string_view kCommandPath = "/command/";

const char* mime_for(const std::string& path) {
  auto ends = [&](const char* s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_file(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GError* error = nullptr;
  GBytes* bytes = g_resources_lookup_data((std::string(kResourcePrefix) + path).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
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

std::map<std::string, std::string> lower_case_headers(SoupMessageHeaders* headers) {
  std::map<std::string, std::string> out;
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[key] = value;
  }
  return out;
}

struct RawCall {
  Shell* shell;
  WebKitURISchemeRequest* request;
  std::string name;
  std::string window;
  std::map<std::string, std::string> headers;
  GOutputStream* sink;
};

void answer_raw_call(WebKitURISchemeRequest* request, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RawCall> raw(static_cast<RawCall*>(data));
  GError* error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  if (error) {
    finish_error(raw->request, G_IO_ERROR_FAILED, "the request body could not be read");
    g_error_free(error);
    g_object_unref(raw->request);
    g_object_unref(raw->sink);
    return;
  }
  auto* memory = G_MEMORY_OUTPUT_STREAM(raw->sink);
  std::string body(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                   g_memory_output_stream_get_data_size(memory));
  g_object_unref(raw->sink);

  // The request is finished on the main thread, where WebKit wants it.
  Runtime* runtime = &raw->shell->runtime();
  auto request = std::shared_ptr<WebKitURISchemeRequest>(raw->request, [](WebKitURISchemeRequest* r) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        r, nullptr);
  });
  CommandCall call;
  call.name = raw->name;
  call.window = raw->window;
  call.args = std::make_shared<const nlohmann::json>(nlohmann::json::object());
  call.body = std::move(body);
  call.headers = std::move(raw->headers);
  call.reply = std::make_shared<Reply>([request, runtime](bool ok, const nlohmann::ordered_json& value) {
    runtime->post_main([request, text = reply_envelope(ok, value)] { answer_raw_call(request.get(), text); });
  });
  raw->shell->command_handler(std::move(call));
}

// Only a front-end window's own page may call. The view must be one of the
// application's windows; frames of other origins share that view, but they
// can send this scheme no custom header (a no-cors request may not carry
// one, and the scheme takes no cross-origin requests), so a call without
// "x-token" is refused before any command sees it. An origin, when the
// engine names one, must be the front end's.
void start_raw_call(Shell& shell, WebKitURISchemeRequest* request, const std::string& path) {
  AppWindow* window = shell.find_window(webkit_uri_scheme_request_get_web_view(request));
  auto headers = lower_case_headers(webkit_uri_scheme_request_get_http_headers(request));
  const auto origin = headers.find("origin");
  if (!window || !headers.contains("x-token") ||
      (origin != headers.end() && origin->second != kFrontendOrigin)) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    return;
  }
  char* name = g_uri_unescape_string(path.c_str() + kCommandPath.size(), nullptr);
  auto* raw = new RawCall{&shell,
                          WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                          name ? name : "",
                          window->label,
                          std::move(headers),
                          g_memory_output_stream_new_resizable()};
  g_free(name);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) body = g_memory_input_stream_new();
  g_output_stream_splice_async(raw->sink, body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, G_PRIORITY_DEFAULT,
                               nullptr, on_body_read, raw);
  g_object_unref(body);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (method && std::string_view(method) == "POST") {
    if (path.starts_with(kCommandPath))
      start_raw_call(shell, request, path);
    else
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  serve_file(request);
}

}  // namespace

void register_frontend_scheme(Shell& shell) {
  g_resources_register(doskel_frontend_get_resource());
  webkit_web_context_register_uri_scheme(shell.context(), kFrontendScheme, on_request, &shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(shell.context()), kFrontendScheme);
}

}  // namespace doskel::app
