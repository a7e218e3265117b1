#include "app/shell/shell_state.hpp"

#include <algorithm>

#include "app/commands/privacy_log_commands.hpp"
#include "app/commands/prompt_test_commands.hpp"
#include "app/commands/register_commands.hpp"
#include "app/commands/send_message_turn.hpp"
#include "app/state/events/events.hpp"
#include "app/platform/launch/instance_file.hpp"
#include "app/platform/launch/media_policy.hpp"
#include "app/platform/fetch/relay_gate.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/platform/settings/person_notices.hpp"
#include "app/shell/automation_dialogs.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/browser_view.hpp"
#include "app/shell/desktop_widget_windows.hpp"
#include "app/shell/export_parts.hpp"
#include "app/shell/file_dialogs.hpp"
#include "app/shell/frontend_scheme.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/navigation_policy.hpp"
#include "app/shell/shell_commands.hpp"
#include "app/shell/text_context_menu.hpp"
#include "app/shell/page_downloads.hpp"
#include "app/shell/first_paint_script.hpp"
#include "app/shell/page_network.hpp"
#include "app/shell/print_window.hpp"
#include "app/shell/unresponsive_page.hpp"
#include "app/shell/widget_scheme.hpp"
#include "app/shell/window_events.hpp"
#include "core/widget/widget_route.hpp"
#include "app/platform/update/updater.hpp"
#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/speech/speech_download.hpp"
#include "base/diagnostics.hpp"
#include "base/env/env_var.hpp"
#include "core/pages/export_page.hpp"

#include <cstdio>

namespace doskel::app {
namespace {

// "automation_speech_catalogues" {listening, voices, espeak: {url, size,
// sha256}}: the speech downloads of an end-to-end test come from its server.
CommandResult use_test_speech_catalogues(const CommandCall& call) {
  const nlohmann::json& args = *call.args;
  use_speech_catalogues(args.value("listening", ""), args.value("voices", ""));
  if (args.contains("espeak") && args["espeak"].is_object()) {
    const nlohmann::json& espeak = args["espeak"];
    set_espeak_data_entry_for_tests(core::speech::Entry{.id = "espeak-ng-data",
                                                        .name = "espeak-ng-data",
                                                        .size = espeak.value("size", std::uint64_t{0}),
                                                        .url = espeak.value("url", ""),
                                                        .sha256 = espeak.value("sha256", ""),
                                                        .license = "GPL-3.0"});
  }
  return nullptr;
}

WebKitWebContext* make_web_context() {
  auto dir = ensure_app_data_dir();
  if (!dir) log_line(dir.error().message);
  const std::string base = (dir ? *dir : app_data_dir()).string();
  const std::string data = base + "/webkit";
  const std::string cache = base + "/webkit/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Every view of this context hosts generated pages, in frames or popups.
  close_page_network(manager);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// The start-up benchmark times a start to the main page's first contentful
// paint, as the page itself sees it, the same moment it takes for a bare web
// view; it asks with BRISEL_REPORT_FIRST_PAINT, and is told how much of that
// time was the page's own (its clock, from its navigation's start). Where
// the engine has no paint timing, the first frame drawn after the page shows
// text stands in.
constexpr const char* kFirstPaintHandler = "doskelFirstPaint";

void report_main_first_paint(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler(manager, kFirstPaintHandler);
  g_signal_connect(manager, (std::string("script-message-received::") + kFirstPaintHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager* m, WebKitJavascriptResult* result, gpointer) {
                     std::printf("brisel: main page painted %.1f\n",
                                 jsc_value_to_double(webkit_javascript_result_get_js_value(result)));
                     std::fflush(stdout);
                     g_signal_handlers_disconnect_matched(
                         m, G_SIGNAL_MATCH_ID,
                         g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER), 0,
                         nullptr, nullptr, nullptr);
                   }),
                   nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kFirstPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Microphone and camera requests of a front-end page are decided by the
// media policy; anything else, and a "default" answer, is left to WebKit.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  AppWindow* window = static_cast<Shell*>(data)->find_window(view);
  if (!window) return FALSE;
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  if (!audio && !video) return FALSE;
  const MediaDecision decision =
      audio && video ? media_capture_policy_both(window->label)
                     : media_capture_policy(window->label, audio ? MediaKind::microphone : MediaKind::camera);
  if (decision == MediaDecision::system_default) return FALSE;
  if (decision == MediaDecision::grant)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_page_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  AppWindow* window = shell.find_window(view);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  log_line("the page of window " + (window ? window->label : std::string("?")) + " " + why);
  // Ended through the API only by the unresponsive-page answer, which
  // reloads or closes the window itself.
  if (!window || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A view whose process is gone keeps its last picture and takes no input:
  // without a new page the window stays dead. The running tasks go on in
  // this process; the new page hears their events from here on.
  if (window->label == "main") add_person_notice("notice.page_ended");
  load_window_frontend_again(shell, *window);
}

}  // namespace

void forget_window(Shell& shell, GtkWidget* window) {
  auto& list = shell.windows_;
  const auto found = std::find_if(list.begin(), list.end(),
                                  [window](const auto& w) { return GTK_WIDGET(w->window) == window; });
  if (found == list.end()) return;
  // The main window's end is the program's: the window events run the
  // orderly quit after this.
  list.erase(found);
}

Shell::Shell(ShellOptions options) : options_(options), alive_(std::make_shared<Shell*>(this)) {
  context_ = make_web_context();
  // The sharing commands name the relay from a pool thread.
  set_relay_opener([alive = alive_](const std::string& address) {
    post_to_main_thread([alive, address] {
      if (Shell* shell = *alive)
        let_relay_through(webkit_web_context_get_website_data_manager(shell->context_), address);
    });
  });
  runtime_ =
      std::make_unique<Runtime>([](std::function<void()> work) { post_to_main_thread(std::move(work)); });
  dispatcher_ = std::make_unique<Dispatcher>(*runtime_);
  CommandHooks hooks;
  hooks.update.restart.request_app_exit = [this](int code) {
    request_exit(code);
    return true;
  };
  // Only when the exit request could not be delivered; the loop's own end
  // does the same.
  hooks.update.restart.cleanup_before_exit = [] { forget_instance_file(); };
  // The library switch restarts once the orderly quit has saved the window
  // and widget state and let go of the library; then the program runs
  // again, from its settings alone.
  hooks.desktop.restart = [this](const std::filesystem::path& program) {
    mark_restart(program, RestartArguments::None);
    set_exit_code(restart_exit_code);
    quit_app(*this);
  };
  hooks.dialogs = options_.automation ? answered_file_dialogs(native_file_dialogs()) : native_file_dialogs();
  hooks.self_contained = [](std::string_view html) {
    return core::build_export_page(html, export_page_parts());
  };
  hooks.privacy = app_model_privacy();
  register_commands(*dispatcher_, std::move(hooks));
  register_send_message_turn(*dispatcher_);
  PromptTestServices prompt_tests;
  prompt_tests.self_contained = [](std::string_view html) {
    return core::build_export_page(html, export_page_parts());
  };
  prompt_tests.privacy_scrub = app_privacy_scrub;
  prompt_tests.privacy_log_request = [](std::uint64_t task, std::string_view kind, std::string_view provider,
                                        std::string_view model, std::string_view text) {
    app_privacy_log(task, kind, "", std::string(provider) + "/" + std::string(model), text);
  };
  register_prompt_test_commands(*dispatcher_, std::move(prompt_tests));
  register_frontend_scheme(*this);
  register_widget_scheme(*this);
  register_shell_commands(*this);
  if (options_.automation)
    dispatcher_->add_automation(
        "automation_refused_connections", CommandKind::Sync,
        [](const CommandCall&) -> CommandResult { return refused_page_connections(); });
  if (options_.automation)
    dispatcher_->add_automation("automation_speech_catalogues", CommandKind::Sync,
                                use_test_speech_catalogues);
  event_hub().set_view_sink([this](const std::string& name, const std::string& payload) {
    runtime_->post_main([this, name, payload] {
      // Noted as it is sent: a page loaded anew asks, on this thread, for
      // what the views were sent before it.
      if (state_) state_->shown_tasks.note_event(name, payload);
      deliver_event(name, payload);
    });
  });
  event_hub().set_window_sink(
      [this](const std::string& label, const std::string& name, const std::string& payload) {
        runtime_->post_main([this, label, name, payload] { deliver_event_to(label, name, payload); });
      });
}

Shell::~Shell() {
  set_relay_opener(nullptr);
  *alive_ = nullptr;
  event_hub().set_view_sink(nullptr);
  event_hub().set_window_sink(nullptr);
  for (auto& w : windows_)
    g_signal_handlers_disconnect_matched(w->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  runtime_.reset();  // waits for running tasks; what they post stays unrun
}

void Shell::adopt_state(std::unique_ptr<AppState> state) {
  state_ = std::move(state);
  dispatcher_->register_state(*state_);
}

AppWindow& Shell::open_window(const WindowSpec& spec) {
  if (AppWindow* open = find_window(spec.label)) return *open;
  WebKitUserContentManager* manager = make_bridge_content_manager(*this, spec.label);
  if (spec.label == "main" && env_var_trimmed("BRISEL_REPORT_FIRST_PAINT")) report_main_first_paint(manager);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                   manager, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(manager);
  // A driven run (the end-to-end tests) sees WebKit's own stand-in camera
  // and microphone, so what pages get does not depend on the machine's
  // devices.
  if (options_.automation)
    g_object_set(webkit_web_view_get_settings(view), "javascript-can-open-windows-automatically", TRUE,
                 "enable-mock-capture-devices", TRUE, nullptr);
  // Pages may play sound, draw with WebGL and ask for the microphone or
  // camera; the permission-request gate below decides who gets them.
  g_object_set(webkit_web_view_get_settings(view), "enable-media-stream", TRUE, "enable-webaudio", TRUE,
               "enable-webgl", TRUE, nullptr);
  // Popups share these settings.
  quiet_page_settings(webkit_web_view_get_settings(view));
  const std::string page_url = std::string(kFrontendOrigin) + "/" + spec.page;
  guard_frontend_navigation(view, page_url, [this](const std::string& id) {
    if (!state_) return false;
    if (const auto app = core::app_host_number(id)) return state_->pages.has_app_page(*app);
    return state_->pages.has_page(id);
  });
  guard_popups(view);
  use_text_context_menu(view);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_ended), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(
      window, "destroy",
      G_CALLBACK(+[](GtkWidget* w, gpointer shell) { forget_window(*static_cast<Shell*>(shell), w); }), this);

  auto entry = std::make_unique<AppWindow>(AppWindow{spec.label, GTK_WINDOW(window), view});
  AppWindow& added = *entry;
  windows_.push_back(std::move(entry));
  watch_window_events(*this, added);
  watch_page_responsiveness(*this, added);
  webkit_web_view_load_uri(view, page_url.c_str());
  return added;
}

AppWindow* Shell::find_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

AppWindow* Shell::find_window(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

void Shell::command_handler(CommandCall&& call) { dispatcher_->handle(std::move(call)); }

void Shell::deliver_event(const std::string& name, const std::string& payload_json) {
  for (auto& w : windows_) send_event_to_view(w->view, name, payload_json);
}

void Shell::deliver_event_to(std::string_view label, const std::string& name,
                             const std::string& payload_json) {
  if (AppWindow* w = find_window(label)) send_event_to_view(w->view, name, payload_json);
}

WindowEmitter Shell::window_emitter() {
  return [alive = alive_](std::string_view label, std::string_view event, const nlohmann::json& payload) {
    // Serialised here, off the main thread; text that is not UTF-8 is
    // replaced rather than lost.
    post_to_main_thread([alive, label = std::string(label), event = std::string(event),
                         text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
      if (Shell* shell = *alive) shell->deliver_event_to(label, event, text);
    });
  };
}

void Shell::request_exit(int code) {
  runtime_->post_main([this, code] {
    exit_code_.store(code);
    gtk_main_quit();
  });
}

}  // namespace doskel::app
