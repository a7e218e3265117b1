#include "app/shell/bridge.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_envelope.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/shell_state.hpp"
#include "base/diagnostics.hpp"

namespace doskel::app {
namespace {

// Runs in the bridge world only. `location.origin` there is the page's, and
// the script is injected only where that is the front end's own origin.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.doskel;
  if (!handler) return;
  const origin = location.origin;
  const send = (message) => window.postMessage(message, origin);
  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const m = event.data;
    if (!m || typeof m !== "object" || m.doskel !== "call") return;
    const id = m.id;
    handler.postMessage({ name: String(m.name), args: m.args === undefined ? {} : m.args }).then(
      (text) => {
        const r = JSON.parse(text);
        send({ doskel: "reply", id, ok: r.ok, value: r.value });
      },
      (error) => send({ doskel: "reply", id, ok: false, value: String((error && error.message) || error) }));
  });
  globalThis.__doskelEvent = (name, text) => send({ doskel: "event", name, payload: JSON.parse(text) });
})();)JS";

// Hands one event to the bridge world, `name` and `text` being its arguments.
constexpr const char* kEventCall = "typeof __doskelEvent === 'function' && __doskelEvent(name, text);";

// A string argument for the page; text that is not UTF-8 reaches it with
// the broken bytes replaced, as an answer does.
GVariant* utf8_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(text.c_str());
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* variant = g_variant_new_string(valid);
  g_free(valid);
  return variant;
}

// Automation only: tells the page's own scripts that test hooks are wanted.
constexpr const char* kAutomationFlagScript = "window.__doskelAutomation = true;";

const char* const kFrontendAllowList[] = {"doskel://localhost/*", nullptr};

struct HandlerData {
  Shell* shell;
  std::string label;
};

// The page's promise is held here until the answer comes; both references
// are dropped on the main thread whichever thread lets go last.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    post_to_main_thread([r = reply, c = context] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* handler = static_cast<HandlerData*>(data);
  Shell& shell = *handler->shell;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Runtime* runtime = &shell.runtime();
  // The answer arrives as text, so its records keep their key order and an
  // answer written straight to text is never read back.
  Reply::TextSink sink{[pending, runtime](bool ok, std::string answer) {
    runtime->post_main([pending, text = reply_envelope_text(ok, answer)] {
      JSCValue* result = jsc_value_new_string(pending->context, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, result);
      g_object_unref(result);
    });
  }};

  CommandCall call;
  call.window = handler->label;
  call.reply = std::make_shared<Reply>(std::move(sink));
  char* text = jsc_value_to_json(value, 0);
  auto envelope = read_command_envelope(text ? text : "");
  g_free(text);
  if (!envelope) {
    call.reply->reject_text(envelope.error().message);
    return TRUE;
  }
  call.name = std::move(envelope->name);
  call.args = std::make_shared<const nlohmann::json>(std::move(envelope->args));
  shell.command_handler(std::move(call));
  return TRUE;
}

}  // namespace

std::string reply_envelope(bool ok, const nlohmann::ordered_json& value) {
  // An answer with broken UTF-8 still reaches the page, never an exception.
  return reply_envelope_text(ok,
                             value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string reply_envelope_text(bool ok, std::string_view json) {
  std::string envelope = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  envelope.reserve(envelope.size() + json.size() + 1);
  envelope += json;
  envelope += '}';
  return envelope;
}

bool install_bridge(WebKitUserContentManager* manager) {
  const bool registered = webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, kBridgeHandler, kBridgeWorld);
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, kFrontendAllowList, nullptr);
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_script_unref(bridge);
  return registered;
}

WebKitUserContentManager* make_bridge_content_manager(Shell& shell, const std::string& label) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (!install_bridge(manager)) log_line("the command bridge could not be registered for window " + label);
  g_signal_connect_data(
      manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
      G_CALLBACK(on_message), new HandlerData{&shell, label},
      [](gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }, GConnectFlags(0));
  if (shell.options().automation) {
    WebKitUserScript* flag =
        webkit_user_script_new(kAutomationFlagScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFrontendAllowList, nullptr);
    webkit_user_content_manager_add_script(manager, flag);
    webkit_user_script_unref(flag);
  }
  return manager;
}

void send_event_to_view(WebKitWebView* view, const std::string& name, const std::string& payload_json) {
  // The name and payload go as the function's arguments, never into its
  // text: the engine keeps every distinct script text it ran compiled, so
  // an event written into its own script left its code behind in the page,
  // some 16 MB over a long conversation, and was compiled anew each time.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", utf8_variant(name));
  g_variant_builder_add(&args, "{sv}", "text", utf8_variant(payload_json));
  // The engine reads the arguments without taking the floating reference,
  // which would otherwise stay behind with every event.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, kEventCall, -1, arguments, kBridgeWorld, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

}  // namespace doskel::app
