/*
 * Puts a saved app back on screen, in window 0 or in another numbered window, and writes the
 * exchange into the conversation as if the model had made it, so that later turns know what is
 * shown. Both ways count the use, change the windows, extend the messages and end with a done
 * event. Library bookkeeping only logs its failures, while a window that cannot be updated stops
 * the opening.
 */
#include "app/agent/turn/saved_apps/saved_app_screen.hpp"

#include <nlohmann/json.hpp>

#include "app/state/events/task_events.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/agent/screen/window_zero.hpp"
#include "app/state/app_state.hpp"
#include "base/diagnostics.hpp"
#include "core/openui/app_on_screen.hpp"

namespace doskel::app {
namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;
using core::llm::Role;

// Bookkeeping of the library must never keep the app off the screen.
void note_failure(const char* what, const Result<void>& result) {
  if (!result) log_line(std::string(what) + ": " + result.error().message);
}

void link_current_request(AppState& state, const ConversationState& conversation, std::int64_t app) {
  if (!state.store || !conversation.last_request_id) return;
  note_failure("could not link the request to the saved app",
               state.store->link_prompt(*conversation.last_request_id, app, true));
}

void count_use(AppState& state, std::int64_t app) {
  if (state.store) note_failure("could not count a use of the saved app", state.store->touch(app));
}

}  // namespace

SavedApp saved_app_from_cache(const store::CachedApp& cached) {
  SavedApp app{cached.id, cached.title, cached.html, {}};
  app.layout.windows = cached.windows.extra;
  app.layout.tree = cached.windows.tree;
  // A count of zero or less keeps the layout's default number of columns.
  if (cached.windows.columns > 0) app.layout.columns = cached.windows.columns;
  // Runs last because it needs the windows and the tree both in place.
  core::screen::repair_screen_tree(app.layout);
  return app;
}

void show_library_app(AppState& state, std::uint64_t task, ConversationState& conversation,
                      const std::string& title, const std::string& html, core::screen::TiledScreen layout,
                      bool keep, const LibraryNotes& notes) {
  (void)show_in_window_zero(state, task, html,
                            {.title = title, .app = conversation.current_app, .cached = true, .keep = keep},
                            notes.page_id);
  // Window 0 has just been shown, so the app's other windows start at 1: two of them are sent as 1
  // and 2. With `keep` they are the person's own, and nothing is sent for them.
  if (!keep)
    for (std::uint64_t n = 1; n <= layout.windows.size(); ++n)
      emit_screen_windows(
          state, task, layout, n,
          conversation.current_app ? std::optional(conversation.current_app->id) : std::nullopt);
  // Has to come before the move below, as it still reads the layout's windows.
  core::openui::record_app_on_screen(conversation.messages, notes.request, notes.exchange_id,
                                     notes.model_note, notes.closing, title, html, layout.windows);
  conversation.screen = std::move(layout);
  (void)emit_done(task, {.text = notes.done, .rendered = true, .cached = true});
}

void reopen_saved_app(AppState& state, std::uint64_t task, ConversationState& conversation,
                      const SavedApp& app, const std::string& request, const std::string& done) {
  count_use(state, app.id);
  link_current_request(state, conversation, app.id);
  core::screen::TiledScreen layout;
  bool keep = false;
  // An open window decides the layout: if there is one, the app's own saved windows are not used.
  // The exchange leaves the conversation's screen empty until show_library_app puts the layout
  // back.
  if (!conversation.screen.windows.empty()) {
    // The person's windows stay; only window 0 changes.
    layout = std::exchange(conversation.screen, core::screen::TiledScreen{});
    keep = true;
  } else {
    // A copy, so that later changes on screen do not reach the saved app.
    layout = core::screen::clone_screen(app.layout);
  }
  const LibraryNotes notes{"library_" + std::to_string(app.id),
                           "reopened from the user's library of saved apps", "Reopened a saved version.",
                           request, done};
  // Set before the call, because show_library_app reads current_app for window 0 and for the ids
  // of the other windows.
  conversation.current_app = CurrentApp{app.id, app.title};
  show_library_app(state, task, conversation, app.title, app.html, std::move(layout), keep, notes);
}

Result<void> open_saved_app_in_window(AppState& state, std::uint64_t task, ConversationState& conversation,
                                      const SavedApp& app, std::uint64_t n, const std::string& request,
                                      bool without_records) {
  count_use(state, app.id);
  conversation.saved_layout_name.reset();
  if (!without_records) link_current_request(state, conversation, app.id);
  // A failure returns before any message or done event, though the use has been counted by then
  // and the request may have been linked.
  if (auto put = update_screen_windows(state, task, conversation.screen, n, app.title, app.html, std::nullopt,
                                       false);
      !put)
    return put;
  const std::string number = std::to_string(n);
  if (!without_records) {
    save_app_windows(state, conversation);
    // Described after the update, so the text the model reads already includes the new window.
    const std::string screen = core::screen::describe_screen(conversation.screen);
    // The tool call and its result below must carry the same id to belong together; app 7 in
    // window 2 gives toolu_library_window_7_2.
    const std::string id = "toolu_library_window_" + std::to_string(app.id) + "_" + number;
    auto& messages = conversation.messages;
    // Four messages with alternating roles: the request, a split_ui call, its result and a closing
    // text.
    messages.push_back(ChatMessage{{ContentPart::text(request)}, Role::User});
    messages.push_back(ChatMessage{
        {ContentPart::tool_use(id, "split_ui", {{"title", app.title}, {"html", app.html}, {"window", n}})},
        Role::Assistant});
    messages.push_back(ChatMessage{
        {ContentPart::tool_result(
            id,
            "Window " + number + " is on screen (a saved app, opened from the user's library). " + screen)},
        Role::User});
    messages.push_back(ChatMessage{
        {ContentPart::text("Opened \"" + app.title + "\" in window " + number + ".")}, Role::Assistant});
  }
  (void)emit_done(
      task, {.text = "Opened \u201c" + app.title + "\u201d in window " + number + ".", .rendered = true});
  return {};
}

}  // namespace doskel::app
