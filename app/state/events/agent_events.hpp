// The events of a task: its turn, its screen and its pages, one function per
// payload, so each payload's keys are written in one place. frontend/src/lib/
// events.ts declares the same payloads for the views. Every one goes through
// emit_task_event, which adds "task" and shows real values where the model
// saw placeholders; "agent://choose" alone names its task itself, since its
// options are the library's own titles. Any thread may call these; a payload that
// cannot be sent is answered as an error and nothing is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/task_session.hpp"
#include "base/error.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::app {

// The saved app a page in window 0 belongs to. The window keeps a page's
// storage under its app, so the same app finds its data in every task and
// every kind of window; a page not saved yet keeps it under the page until
// "agent://saved" names its app.
std::optional<std::int64_t> page_app(const std::optional<CurrentApp>& app);

// How a page came to window 0, beyond its id and title.
struct RenderNotes {
  std::optional<std::int64_t> app;  // "app", when the page is a saved app's
  bool cached = false;              // "cached": shown again, no model wrote it now
  std::optional<bool> keep;         // "keep": whether the other windows stay
  bool moved = false;               // "moved": it came from another window
};

// "agent://render" {id, title, app?, cached?, keep?, moved?}: the page `id`
// is in window 0.
Result<void> emit_render(std::uint64_t task, const std::string& id, const std::string& title,
                         const RenderNotes& notes = {});

// "agent://saved" {id, app}: the page `page` on screen is now kept as `app`.
// A task without a page hears nothing.
Result<void> emit_saved(std::uint64_t task, const std::string& page, std::int64_t app);

// "agent://fresh" {prompt, keep}: a new thread starts from `prompt`; `keep`
// when the extra windows stay.
Result<void> emit_fresh(std::uint64_t task, const std::string& prompt, bool keep);

// The end of a turn's answer.
struct TurnDone {
  std::string text;
  std::optional<bool> rendered;  // "rendered": whether a page was shown
  bool cached = false;           // "cached": a saved app was shown again
  bool unsaved = false;          // "saved": false, the page is not in the library
};

// "agent://done" {text, rendered?, cached?, saved?}.
Result<void> emit_done(std::uint64_t task, const TurnDone& done);

// "agent://error" {message}: the turn failed with `message`.
Result<void> emit_error(std::uint64_t task, const std::string& message);

// "agent://cancelled" {}: the task's turn was stopped, or none was running.
Result<void> emit_cancelled(std::uint64_t task);

// "agent://activity" {label}: what the turn is doing now.
Result<void> emit_activity(std::uint64_t task, std::string_view label);

// "agent://delta" {text}: the next piece of the answer. Written straight to
// JSON text, since it is sent once per piece of a stream.
Result<void> emit_delta(std::uint64_t task, std::string_view text);

// "agent://openui" {code, title, id?}: the program written so far, for a
// preview; `id` names the preview's page the first time.
Result<void> emit_openui(std::uint64_t task, std::string code, const std::string& title,
                         const std::optional<std::string>& page_id);

// "agent://split": the extra windows' arrangement, as
// core::screen::screen_layout_json writes it.
Result<void> emit_split(std::uint64_t task, const core::screen::TiledScreen& screen);
// The same with "close": n, after window n closed.
Result<void> emit_split_closed(std::uint64_t task, const core::screen::TiledScreen& screen, std::uint64_t n);
// {close: "all"}: every extra window closed.
Result<void> emit_split_all_closed(std::uint64_t task);
// The same with "index": n, "id" and "title" of window n's new page.
Result<void> emit_split_window(std::uint64_t task, const core::screen::TiledScreen& screen, std::uint64_t n,
                               const std::string& page_id, const std::string& title);

// "agent://theme": the custom theme the model made, as it was saved.
Result<void> emit_theme(std::uint64_t task, const nlohmann::json& theme);

// "agent://design-system" {name}: the design system `name` was saved.
Result<void> emit_design_system(std::uint64_t task, const std::string& name);

// "agent://choose" {id, task, options, like?}: which saved app was meant;
// each option is a saved app's summary.
Result<void> emit_choose(std::uint64_t task, const std::string& id, nlohmann::json options,
                         const std::optional<std::string>& like);

// "browser://open" {url}: the browser view opens `url` for the task.
Result<void> emit_browser_open(std::uint64_t task, const nlohmann::json& url);

}  // namespace doskel::app
