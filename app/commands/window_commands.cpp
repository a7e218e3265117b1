/*
 * Changes the tiled windows of a task at the person's request, under that task's conversation
 * lock. A command takes the lock, checks what it was given, changes the screen and has it emitted;
 * most also save it and add a note to the conversation. Window 0 is the task's own page and lives
 * outside `screen.windows`; windows from 1 up sit there at n - 1. Moves, swaps and resizes work on
 * a copy of the screen, so a refused change leaves the real one as it was. Two commands carry an
 * app between tasks and so lock two conversations.
 */
#include "app/commands/window_commands.hpp"

#include <functional>

#include "app/dispatch/dispatcher.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/state/events/task_events.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/agent/screen/window_zero.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"
#include "core/openui/app_on_screen.hpp"
#include "store/layout/tiling.hpp"

namespace doskel::app {

namespace args_detail {
// A place arrives as {"beside", "side"} or as the array [beside, side].
template <>
struct Reader<core::screen::Place> {
  // Both shapes are reduced to two pointers into `v`, then read by the same code: {"beside": 2,
  // "side": "left"} and [2, "left"] give the same Place. Whether window 2 exists is not known
  // here; that is left to the command. The specialization has to stand before the first use of
  // arg<Place> in this file.
  static Result<core::screen::Place> read(const nlohmann::json& v) {
    const nlohmann::json* beside = nullptr;
    const nlohmann::json* side = nullptr;
    if (v.is_object()) {
      auto b = v.find("beside");
      auto s = v.find("side");
      if (b == v.end()) return fail("missing field `beside`");
      if (s == v.end()) return fail("missing field `side`");
      beside = &*b;
      side = &*s;
    } else if (v.is_array() && v.size() == 2) {
      beside = &v[0];
      side = &v[1];
    } else {
      // An array with other than two entries ends here too, along with numbers, strings and null.
      return std::unexpected(wrong_type(v, "struct Place"));
    }
    TRY(number, Reader<std::uint64_t>::read(*beside));
    TRY(name, Reader<std::string>::read(*side));
    auto parsed = core::screen::side_from_name(name);
    if (!parsed)
      return fail("unknown variant `" + name + "`, expected one of `right`, `left`, `below`, `above`");
    return core::screen::Place{number, *parsed};
  }
};
}  // namespace args_detail

namespace {

using Place = core::screen::Place;
using core::screen::TiledScreen;
using core::screen::Window;
using Held = QueuedLock<ConversationState>::Guard;

constexpr const char* kWindowBusy = "Still working on this screen; try again in a moment.";
constexpr const char* kGone = "That window is no longer on screen.";
constexpr const char* kUnavailable = "That app is no longer available.";

// The guard is moved out to the caller, who holds the screen for as long as the guard lives.
// Callers therefore read and change the conversation only while `held` is in scope.
Result<Held> try_screen(AppState& state, std::uint64_t task_id) {
  auto held = task_session(state, task_id)->conversation_state.try_lock();
  if (!held) return fail(kWindowBusy);
  return std::move(*held);
}

// Tells the assistant on its next turn; a task without a conversation has
// nobody to tell yet.
void note(ConversationState& conversation, const std::string& text) {
  if (!conversation.messages.empty()) note_attached_pictures(conversation.messages, text, {});
}

// Window n >= 1 gets the window and the front end loads it; window 0 shows
// it as the task's page without starting a turn.
void show_in_window(AppState& state, std::uint64_t task_id, ConversationState& conversation, std::uint64_t n,
                    Window window) {
  // The caller must have checked that n is at most the number of windows, since n - 1 is used as
  // an index below without a test. For window 0 the page is shown together with `current_app`, so
  // a caller that changes the app has to set it before this call.
  if (n == 0) {
    (void)show_in_window_zero(
        state, task_id, window.html,
        {.title = window.title, .app = conversation.current_app, .cached = true, .moved = true});
    return;
  }
  conversation.screen.windows[n - 1] = std::move(window);
  emit_screen_windows(state, task_id, conversation.screen, n);
}

std::string curly_quoted(const std::string& title) { return "\u201c" + title + "\u201d"; }

// Gives an empty conversation the app as though the assistant had shown it.
void record_shown(ConversationState& conversation, const Window& window, const std::string& reason) {
  const std::string request = "Open " + curly_quoted(window.title);
  core::openui::record_app_on_screen(conversation.messages, request, "taken_" + new_session_name(), reason,
                                     "Showed the app.", window.title, window.html, {});
  // The same sentence goes into the messages and into the list of requests, so both tell of the
  // opening.
  conversation.requests.push_back(request);
}

// Success becomes null, and a failure keeps only its message.
CommandResult answer(Result<void> done) {
  if (!done) return std::unexpected(done.error().message);
  return nullptr;
}

Result<std::uint64_t> add_window(AppState& state, std::uint64_t task_id, const Place& place) {
  TRY(held, try_screen(state, task_id));
  ConversationState& c = *held;
  const std::size_t count = c.screen.windows.size();
  // Window 0 is a valid neighbour: with two windows on screen, `beside` may be 0, 1 or 2, and the
  // new window gets number 3.
  if (place.beside > count) return fail(kGone);
  const std::uint64_t n = count + 1;
  Window window = core::screen::placeholder_window(n).second;
  // If this refuses the place, TRY_VOID returns here, so the layout name stays and no note is
  // written about a window that was not added.
  TRY_VOID(update_screen_windows(state, task_id, c.screen, n, std::move(window.title), std::move(window.html),
                                 place, true));
  c.saved_layout_name.reset();
  // Written after the update, so describe_screen already counts the new window.
  note(c, "(I added an empty window " + std::to_string(n) + " " +
              std::string(core::screen::side_phrase(place.side)) + " window " + std::to_string(place.beside) +
              ". " + core::screen::describe_screen(c.screen) + ")");
  return n;
}

Result<void> cancel_split(AppState& state, std::uint64_t task_id) {
  TRY(held, try_screen(state, task_id));
  // Resetting with nothing pending changes nothing, so a repeated cancel succeeds as well.
  held->screen.pending.reset();
  (void)emit_split(task_id, held->screen);
  save_app_windows(state, *held);
  return {};
}

// Closing takes two steps. A window that shows something is replaced by a placeholder and keeps
// its place in the tiling; a window that is already a placeholder is removed from the screen.
// Closing window 2 twice thus first empties it and then takes it away. Window 0 cannot be closed
// this way.
Result<void> close_in_window(AppState& state, std::uint64_t task_id, std::uint64_t index) {
  std::string title;
  {
    // This scope must end before close_window_of_task is called below, because that function tries
    // the same lock and needs it to be free.
    TRY(held, try_screen(state, task_id));
    ConversationState& c = *held;
    if (index == 0 || index > c.screen.windows.size()) return fail(kGone);
    if (!core::screen::is_placeholder_window(c.screen.windows[index - 1])) {
      // Taken before the placeholder overwrites the window, since the note names what was closed.
      title = c.screen.windows[index - 1].title;
      show_in_window(state, task_id, c, index, core::screen::placeholder_window(index).second);
      c.saved_layout_name.reset();
      save_app_windows(state, c);
      note(c, "(I closed " + curly_quoted(title) + " in window " + std::to_string(index) +
                  "; the window is empty now, where it was.)");
      return {};
    }
  }
  return close_window_of_task(state, task_id, index);
}

// The change and the note happen in one hold of the lock, so a move that was
// made always reaches the assistant.
Result<void> change_screen(AppState& state, std::uint64_t task_id, const std::string& sentence,
                           const std::function<Result<void>(TiledScreen&)>& change) {
  TRY(held, try_screen(state, task_id));
  ConversationState& c = *held;
  // The change runs on a clone. If it fails halfway, the clone is dropped and the real screen is
  // neither altered, emitted nor saved.
  TiledScreen copy = core::screen::clone_screen(c.screen);
  TRY_VOID(change(copy));
  c.screen = std::move(copy);
  (void)emit_split(task_id, c.screen);
  save_app_windows(state, c);
  c.saved_layout_name.reset();
  // The description is made from the new screen, after the clone has been moved in.
  note(c, "(" + sentence + " " + core::screen::describe_screen(c.screen) + ")");
  return {};
}

Result<void> move_window(AppState& state, std::uint64_t task_id, std::uint64_t n, const Place& place) {
  // Put together before the change is tried, but it reaches the conversation only if change_screen
  // gets through.
  const std::string sentence = "I moved window " + std::to_string(n) + " " +
                               std::string(core::screen::side_phrase(place.side)) + " window " +
                               std::to_string(place.beside) + ".";
  // Capturing by reference is fine here, because change_screen runs the function before it returns
  // and does not keep it.
  return change_screen(state, task_id, sentence, [&](TiledScreen& screen) {
    return core::screen::screen_move_window(screen, n, place);
  });
}

Result<void> swap_windows(AppState& state, std::uint64_t task_id, std::uint64_t a, std::uint64_t b) {
  const std::string sentence =
      "I swapped the places of windows " + std::to_string(a) + " and " + std::to_string(b) + ".";
  return change_screen(state, task_id, sentence, [&](TiledScreen& screen) -> Result<void> {
    // Both numbers are checked before the leaves are touched, each against the count of windows on
    // the copy.
    TRY_VOID(core::screen::check_window_number(screen.windows.size(), a));
    TRY_VOID(core::screen::check_window_number(screen.windows.size(), b));
    core::screen::swap_window_leaves(screen.tree, a, b);
    core::screen::repair_screen_tree(screen);
    return {};
  });
}

// The path names a split by child positions, counted from 0 at the root: [1, 0] is the first child
// of the root's second child, and an empty path is the root itself. The sizes belong to that
// split's children, in their order.
Result<void> resize_split(AppState& state, std::uint64_t task_id, const std::vector<std::uint64_t>& path,
                          const std::vector<double>& sizes) {
  TRY(held, try_screen(state, task_id));
  ConversationState& c = *held;
  TiledScreen copy = core::screen::clone_screen(c.screen);
  core::screen::Node* node = &copy.tree;
  for (std::uint64_t k : path) {
    // A leaf has no children to go down to, and `k` must be below the number of children before it
    // is used as an index.
    if (node->is_leaf || node->children.size() <= k) return fail("There is no split there.");
    node = &node->children[k];
  }
  // The path may be valid and still end at a window, which has no parts to size.
  if (node->is_leaf) return fail("There is no split there.");
  const std::size_t parts = node->children.size();
  if (sizes.size() != parts)
    return fail("That split has " + std::to_string(parts) + " parts; give one size for each.");
  // The raw sizes are turned into shares with a lower bound that depends on the number of parts.
  // If that fails, only the copy has been looked at and the screen stays.
  TRY(shares, layout::share_percentages(sizes, layout::minimum_share(parts)));
  // `node` points into `copy`, so it must not be used once `copy` has been moved into the
  // conversation.
  node->sizes = std::move(shares);
  core::screen::repair_screen_tree(copy);
  c.screen = std::move(copy);
  (void)emit_split(task_id, c.screen);
  save_app_windows(state, c);
  return {};
}

Result<void> take_app(AppState& state, std::uint64_t task_id, std::uint64_t to, std::uint64_t from,
                      const std::string& widget, const std::string& title) {
  // The page is fetched before either conversation is locked, so an app that is gone is reported
  // without touching any task.
  auto html = state.pages.page_html(widget);
  if (!html) return fail(kUnavailable);
  std::optional<CurrentApp> app;
  {
    // The other task is locked just long enough to copy its `current_app`. The guard is released
    // at the end of this scope, before this task's own lock is tried, so the two are not held
    // together.
    auto other = task_session(state, from)->conversation_state.try_lock();
    if (!other) return fail("That task is still working; try again when it is done.");
    app = (*other)->current_app;
  }
  TRY(held, try_screen(state, task_id));
  ConversationState& c = *held;
  if (to > c.screen.windows.size()) return fail(kGone);
  const Window window{title, *html, false};
  // Must come before show_in_window, which passes `current_app` along when it shows window 0. A
  // numbered window leaves the task's app as it is.
  if (to == 0) c.current_app = app;
  show_in_window(state, task_id, c, to, window);
  c.saved_layout_name.reset();
  const std::string text = "(I put " + curly_quoted(title) + ", from a task I had set aside, in window " +
                           std::to_string(to) +
                           ", in place of what was there, which is gone. The windows are tiled as before.)";
  if (to == 0) {
    // note() does nothing for an empty conversation, so there the app is recorded as an opening
    // exchange instead, and the assistant still learns of it.
    if (c.messages.empty())
      record_shown(c, window, "moved here from a task the user had set aside");
    else
      note(c, text);
  } else {
    save_app_windows(state, c);
    note(c, text);
  }
  return {};
}

Result<void> set_aside_app(AppState& state, std::uint64_t task_id, std::uint64_t index, std::uint64_t into,
                           const std::optional<std::string>& widget,
                           const std::optional<std::string>& title) {
  TRY(held, try_screen(state, task_id));
  ConversationState& c = *held;
  if (index > c.screen.windows.size()) return fail(kGone);
  Window window;
  // A numbered window is copied from the screen. Window 0 has no entry there, so its content has
  // to come from the page named by `widget`, and without one the command fails.
  if (index >= 1) {
    window = c.screen.windows[index - 1];
    window.shell = false;
  } else {
    auto html = widget ? state.pages.page_html(*widget) : std::nullopt;
    if (!html) return fail(kUnavailable);
    window = Window{title.value_or(""), std::move(*html), false};
  }
  if (core::screen::is_placeholder_window(window))
    return fail("This window is empty: there is no app to set aside.");
  std::optional<CurrentApp> app;
  // For a numbered window the app is searched in the library by its html, and no match leaves
  // `app` empty. Window 0 already has its app in `current_app`.
  if (index >= 1) {
    // A store that cannot answer counts as not having the app.
    if (auto found =
            state.store ? state.store->find_by_html(window.html) : Result<std::optional<std::int64_t>>();
        found && *found)
      app = CurrentApp{**found, window.title};
  } else {
    app = c.current_app;
  }

  // The second lock is taken while the first is still held. Neither is waited for, so two moves in
  // opposite directions cannot block each other. Nothing has been changed up to here, so a busy
  // target leaves both screens as they were.
  TRY(other, try_screen(state, into));
  ConversationState& target = *other;
  record_shown(target, window, "set aside from a window of another screen");
  target.current_app = app;
  // `window` is passed as a copy, because its title is still needed for the note below.
  show_in_window(state, into, target, 0, window);

  // Cleared before the placeholder is shown, so that window 0 is not announced as empty while
  // still carrying the old app.
  if (index == 0) c.current_app.reset();
  show_in_window(state, task_id, c, index, core::screen::placeholder_window(index).second);
  if (index >= 1) save_app_windows(state, c);
  c.saved_layout_name.reset();
  note(c, "(I set " + curly_quoted(window.title) + " aside from window " + std::to_string(index) +
              "; the window is empty now, where it was. The windows are tiled as before.)");
  return {};
}

}  // namespace

Result<void> close_window_of_task(AppState& state, std::uint64_t task_id, std::uint64_t n) {
  TRY(held, try_screen(state, task_id));
  // A refused number returns here, before anything is announced or saved.
  TRY_VOID(core::screen::screen_close_window(held->screen, n));
  (void)emit_split_closed(task_id, held->screen, n);
  save_app_windows(state, *held);
  return {};
}

void register_window_commands(Dispatcher& dispatcher) {
  dispatcher.add("add_window", args(arg<std::uint64_t>("task"), arg<core::screen::Place>("place")),
                 [](CommandContext& ctx, std::uint64_t task, core::screen::Place place) -> CommandResult {
                   // The new window's number is the reply, so this command does not go through
                   // answer(), which gives null.
                   auto n = add_window(ctx.state, task, place);
                   if (!n) return std::unexpected(n.error().message);
                   return *n;
                 });
  dispatcher.add(
      "cancel_split", args(arg<std::uint64_t>("task")),
      [](CommandContext& ctx, std::uint64_t task) { return answer(cancel_split(ctx.state, task)); });
  dispatcher.add("close_in_window", args(arg<std::uint64_t>("task"), arg<std::uint64_t>("index")),
                 [](CommandContext& ctx, std::uint64_t task, std::uint64_t index) {
                   return answer(close_in_window(ctx.state, task, index));
                 });
  dispatcher.add("close_window", args(arg<std::uint64_t>("task"), arg<std::uint64_t>("index")),
                 [](CommandContext& ctx, std::uint64_t task, std::uint64_t index) {
                   return answer(close_window_of_task(ctx.state, task, index));
                 });
  dispatcher.add(
      "move_window",
      args(arg<std::uint64_t>("task"), arg<std::uint64_t>("window"), arg<core::screen::Place>("place")),
      [](CommandContext& ctx, std::uint64_t task, std::uint64_t window, core::screen::Place place) {
        return answer(move_window(ctx.state, task, window, place));
      });
  dispatcher.add("swap_windows",
                 args(arg<std::uint64_t>("task"), arg<std::uint64_t>("a"), arg<std::uint64_t>("b")),
                 [](CommandContext& ctx, std::uint64_t task, std::uint64_t a, std::uint64_t b) {
                   return answer(swap_windows(ctx.state, task, a, b));
                 });
  dispatcher.add(
      "resize_split",
      args(arg<std::uint64_t>("task"), arg<std::vector<std::uint64_t>>("path"),
           arg<std::vector<double>>("sizes")),
      [](CommandContext& ctx, std::uint64_t task, std::vector<std::uint64_t> path,
         std::vector<double> sizes) { return answer(resize_split(ctx.state, task, path, sizes)); });
  dispatcher.add("take_app",
                 args(arg<std::uint64_t>("task"), arg<std::uint64_t>("to"), arg<std::uint64_t>("from"),
                      arg<std::string>("widget"), arg<std::optional<std::string>>("title")),
                 [](CommandContext& ctx, std::uint64_t task, std::uint64_t to, std::uint64_t from,
                    std::string widget, std::optional<std::string> title) {
                   // An absent title is shown as an empty one.
                   return answer(take_app(ctx.state, task, to, from, widget, title.value_or("")));
                 });
  dispatcher.add("set_aside_app",
                 args(arg<std::uint64_t>("task"), arg<std::uint64_t>("index"), arg<std::uint64_t>("into"),
                      arg<std::optional<std::string>>("widget"), arg<std::optional<std::string>>("title")),
                 [](CommandContext& ctx, std::uint64_t task, std::uint64_t index, std::uint64_t into,
                    std::optional<std::string> widget, std::optional<std::string> title) {
                   return answer(set_aside_app(ctx.state, task, index, into, widget, title));
                 });
}

}  // namespace doskel::app
