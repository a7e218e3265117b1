#include "app/shell/automation.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/commands/turn_commands.hpp"
#include "app/commands/user_message.hpp"
#include "app/events/events.hpp"
#include "app/runtime/runtime.hpp"
#include "app/shell/shell_state.hpp"

namespace doskel::app {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  AppWindow* main = shell.find_window("main");
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Doskel");
  webkit_application_info_set_version(info, 0, 9, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// A stand-in for generated pages: any path of the "widget" scheme answers a
// small page, on its own origin, so tests can try the bridge from there.
void serve_widget(WebKitURISchemeRequest* request, gpointer) {
  static const std::string page =
      "<!doctype html><html><head><title>widget</title></head><body>widget</body></html>";
  GInputStream* stream =
      g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

std::string text_arg(const CommandCall& call, const char* key) {
  const auto& args = *call.args;
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return {};
}

void add_test_commands(Shell& shell) {
  static std::atomic<int> marks{0};
  Dispatcher& d = shell.dispatcher();
  d.add_automation("automation_mark", CommandKind::Sync,
                   [](const CommandCall&) -> CommandResult { return ++marks; });
  d.add_automation("automation_marks", CommandKind::Sync,
                   [](const CommandCall&) -> CommandResult { return marks.load(); });
  d.add_automation("automation_slow", CommandKind::Async, [](const CommandCall& call) -> CommandResult {
    const auto& args = *call.args;
    const int ms = args.is_object() && args.contains("ms") && args["ms"].is_number_integer()
                       ? args["ms"].get<int>()
                       : 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(ms, 0, 20000)));
    return "slow done";
  });
  d.add_automation("automation_emit", CommandKind::Sync, [](const CommandCall& call) -> CommandResult {
    const nlohmann::json payload =
        call.args->is_object() ? call.args->value("payload", nlohmann::json()) : nullptr;
    if (auto sent = emit_event(text_arg(call, "name"), payload); !sent)
      return std::unexpected(sent.error().message);
    return nullptr;
  });
  d.add_automation("automation_open_window", CommandKind::Sync,
                   [&shell](const CommandCall& call) -> CommandResult {
                     WindowSpec spec;
                     spec.label = text_arg(call, "label");
                     if (spec.label.empty() || spec.label == "main")
                       return std::unexpected(std::string("a new label is needed"));
                     spec.width = 640;
                     spec.height = 480;
                     gtk_widget_show_all(GTK_WIDGET(shell.open_window(spec).window));
                     return nullptr;
                   });
  d.add_automation("automation_echo", CommandKind::Sync, [](const CommandCall& call) -> CommandResult {
    return nlohmann::json{{"args", *call.args}, {"window", call.window}};
  });
  d.add_automation("automation_echo_body", CommandKind::Sync, [](const CommandCall& call) -> CommandResult {
    const auto token = call.headers.find("x-token");
    return nlohmann::json{
        {"body", call.body},
        {"token", token == call.headers.end() ? nlohmann::json() : nlohmann::json(token->second)},
        {"window", call.window}};
  });
}

// A stand-in for the turn task, so the tests can send requests and stop
// them: it runs until it is stopped and does nothing else.
TurnHandle spawn_idle_turn(Runtime& runtime, TurnRequest) {
  TurnHandle handle;
  handle.stop = runtime.spawn_cancellable([finished = handle.finished](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    finished->store(true);
  });
  return handle;
}

}  // namespace

void enable_automation(Shell& shell) {
  webkit_web_context_set_automation_allowed(shell.context(), TRUE);
  g_signal_connect(shell.context(), "automation-started", G_CALLBACK(on_automation_started), &shell);
  webkit_web_context_register_uri_scheme(shell.context(), "widget", serve_widget, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(shell.context()), "widget");
  add_test_commands(shell);
  register_send_message(shell.dispatcher(), spawn_idle_turn);
}

void enable_automation_tray(Shell& shell, std::function<void(std::string_view item_id)> click) {
  shell.dispatcher().add_automation("automation_tray_click", CommandKind::Sync,
                                    [click = std::move(click)](const CommandCall& call) -> CommandResult {
                                      click(text_arg(call, "id"));
                                      return nullptr;
                                    });
}

}  // namespace doskel::app
