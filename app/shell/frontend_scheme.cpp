#include "app/shell/frontend_scheme.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_table.hpp"
#include "app/dispatch/guards.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/font_families.hpp"
#include "app/shell/font_stacks.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/shell_state.hpp"
#include "base/text/ascii.hpp"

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

// The front end's style sheets as they are served: each resource's text
// with the font families this machine lacks left out of its stacks. Made on
// a thread of its own as the program starts, while the main page's process
// starts; the first sheet asked for waits for it.
using ServedSheets = std::map<std::string, std::string, std::less<>>;

void add_sheets(ServedSheets& sheets, const std::string& folder) {
  char** children = g_resources_enumerate_children((std::string(kResourcePrefix) + folder).c_str(),
                                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!children) return;
  for (char** child = children; *child; ++child) {
    const std::string path = folder + *child;
    if (!path.ends_with(".css")) continue;
    GBytes* bytes = g_resources_lookup_data((std::string(kResourcePrefix) + path).c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) continue;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    sheets.emplace(path, served_font_stacks(std::string_view(data ? data : "", size), served_font_family));
    g_bytes_unref(bytes);
  }
  g_strfreev(children);
}

std::shared_future<ServedSheets>& served_sheets() {
  static std::shared_future<ServedSheets> sheets;
  return sheets;
}

void prepare_served_sheets() {
  if (served_sheets().valid()) return;
  served_sheets() = std::async(std::launch::async, [] {
                      ServedSheets sheets;
                      add_sheets(sheets, "/");
                      add_sheets(sheets, "/themes/");
                      return sheets;
                    }).share();
}

void finish_with_text(WebKitURISchemeRequest* request, const std::string& text, const char* mime) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text.size()), mime);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_file(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.ends_with(".css") && served_sheets().valid()) {
    const ServedSheets& sheets = served_sheets().get();
    if (const auto found = sheets.find(path); found != sheets.end()) {
      finish_with_text(request, found->second, mime_for(path));
      return;
    }
  }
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
    out[ascii_lower(name)] = value;
  }
  return out;
}

struct RawCall {
  Shell* shell;
  WebKitURISchemeRequest* request;
  std::string name;
  std::string window;
  std::map<std::string, std::string> headers;
  GInputStream* body;
  std::size_t limit;
  std::string too_large;
  std::string data;
  ~RawCall() {
    g_object_unref(body);
    g_object_unref(request);
  }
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

void refuse_raw_call(WebKitURISchemeRequest* request, const std::string& text) {
  answer_raw_call(request, reply_envelope(false, text));
}

// The largest body each raw-body command may be sent: what the front end
// itself lets through for it.
constexpr std::size_t kMiB = 1024 * 1024;
struct RawLimit {
  std::string_view name;
  std::size_t bytes;
  std::string_view too_large;  // the answer above the limit
};
constexpr RawLimit kRawLimits[] = {
    // A document the extractor reads: its own limit, answered with its own code.
    {"extract_text", 64 * kMiB, "too_large"},
    // A camera raw file or a picture that is made smaller may come in at this size.
    {"vfile_drop", 256 * kMiB, "File is too large; the limit is 256 MB."},
    {"vfile_drop_zip", 1024 * kMiB, "File is too large; the limit is 1024 MB."},
};
// The end-to-end tests' echo of a raw body.
constexpr RawLimit kAutomationRawLimit = {"automation_echo_body", kMiB,
                                          "File is too large; the limit is 1 MB."};

const RawLimit* raw_limit(const Shell& shell, std::string_view name) {
  for (const RawLimit& limit : kRawLimits)
    if (limit.name == name) return &limit;
  if (shell.options().automation && name == kAutomationRawLimit.name) return &kAutomationRawLimit;
  return nullptr;
}

void dispatch_raw_call(std::unique_ptr<RawCall> raw) {
  // The request is finished on the main thread, where WebKit wants it.
  Runtime* runtime = &raw->shell->runtime();
  auto request = std::shared_ptr<WebKitURISchemeRequest>(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(raw->request)),
      [](WebKitURISchemeRequest* r) { post_to_main_thread([r] { g_object_unref(r); }); });
  CommandCall call;
  call.name = std::move(raw->name);
  call.window = std::move(raw->window);
  call.args = std::make_shared<const nlohmann::json>(nlohmann::json::object());
  call.body = std::move(raw->data);
  call.headers = std::move(raw->headers);
  call.reply = std::make_shared<Reply>(Reply::TextSink{[request, runtime](bool ok, std::string value) {
    runtime->post_main(
        [request, text = reply_envelope_text(ok, value)] { answer_raw_call(request.get(), text); });
  }});
  Shell* shell = raw->shell;
  raw.reset();
  shell->command_handler(std::move(call));
}

void read_next_chunk(RawCall* raw);

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RawCall> raw(static_cast<RawCall*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    finish_error(raw->request, G_IO_ERROR_FAILED, "the request body could not be read");
    g_error_free(error);
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  raw->data.append(bytes ? bytes : "", size);
  g_bytes_unref(chunk);
  if (size == 0) {
    dispatch_raw_call(std::move(raw));
    return;
  }
  // The rest is never read: the request is answered and the stream dropped.
  if (raw->data.size() > raw->limit) {
    refuse_raw_call(raw->request, raw->too_large);
    return;
  }
  read_next_chunk(raw.release());
}

void read_next_chunk(RawCall* raw) {
  const std::size_t room = raw->limit + 1 - raw->data.size();
  g_input_stream_read_bytes_async(raw->body, std::min<std::size_t>(room, 64 * 1024), G_PRIORITY_DEFAULT,
                                  nullptr, on_chunk, raw);
}

std::optional<std::uint64_t> declared_length(const std::map<std::string, std::string>& headers) {
  const auto found = headers.find("content-length");
  if (found == headers.end() || found->second.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : found->second) {
    if (c < '0' || c > '9' || value > UINT64_MAX / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Only a front-end window's own page may call. The view must be one of the
// application's windows; frames of other origins share that view, but they
// can send this scheme no custom header (a no-cors request may not carry
// one, and the scheme takes no cross-origin requests), so a call without
// "x-token" is refused before any command sees it. An origin, when the
// engine names one, must be the front end's. Only the commands that take a
// raw body are served here, and only with the session token: nothing of the
// body is read before both are checked.
void start_raw_call(Shell& shell, WebKitURISchemeRequest* request, const std::string& path) {
  AppWindow* window = shell.find_window(webkit_uri_scheme_request_get_web_view(request));
  auto headers = lower_case_headers(webkit_uri_scheme_request_get_http_headers(request));
  const auto origin = headers.find("origin");
  if (!window || !headers.contains("x-token") ||
      (origin != headers.end() && origin->second != kFrontendOrigin)) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    return;
  }
  char* unescaped = g_uri_unescape_string(path.c_str() + kCommandPath.size(), nullptr);
  const std::string name = unescaped ? unescaped : "";
  g_free(unescaped);
  const RawLimit* limit = raw_limit(shell, name);
  if (!limit) {
    refuse_raw_call(request, find_command(name) ? "Command " + name + " does not take a raw body"
                                                : "Command " + name + " not found");
    return;
  }
  const AppState* state = shell.state();
  if (!state || !same_token(headers["x-token"], state->session_token)) {
    refuse_raw_call(request, "unauthorized");
    return;
  }
  if (const auto length = declared_length(headers); length && *length > limit->bytes) {
    refuse_raw_call(request, std::string(limit->too_large));
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) body = g_memory_input_stream_new();
  auto* raw = new RawCall{&shell,
                          WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                          name,
                          window->label,
                          std::move(headers),
                          body,
                          limit->bytes,
                          std::string(limit->too_large),
                          {}};
  read_next_chunk(raw);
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
  prepare_served_sheets();
  webkit_web_context_register_uri_scheme(shell.context(), kFrontendScheme, on_request, &shell, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(shell.context()), kFrontendScheme);
}

}  // namespace doskel::app
