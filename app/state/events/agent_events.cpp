#include "app/state/events/agent_events.hpp"

#include "app/state/events/events.hpp"
#include "app/state/events/task_events.hpp"

namespace doskel::app {

using nlohmann::json;

std::optional<std::int64_t> page_app(const std::optional<CurrentApp>& app) {
  if (!app) return std::nullopt;
  return app->id;
}

Result<void> emit_render(std::uint64_t task, const std::string& id, const std::string& title,
                         const RenderNotes& notes) {
  json payload{{"id", id}, {"title", title}};
  if (notes.app) payload["app"] = *notes.app;
  if (notes.cached) payload["cached"] = true;
  if (notes.keep) payload["keep"] = *notes.keep;
  if (notes.moved) payload["moved"] = true;
  return emit_task_event(task, "agent://render", std::move(payload));
}

Result<void> emit_saved(std::uint64_t task, const std::string& page, std::int64_t app) {
  if (page.empty()) return {};
  return emit_task_event(task, "agent://saved", {{"id", page}, {"app", app}});
}

Result<void> emit_fresh(std::uint64_t task, const std::string& prompt, bool keep) {
  return emit_task_event(task, "agent://fresh", {{"prompt", prompt}, {"keep", keep}});
}

Result<void> emit_done(std::uint64_t task, const TurnDone& done) {
  json payload{{"text", done.text}};
  if (done.rendered) payload["rendered"] = *done.rendered;
  if (done.cached) payload["cached"] = true;
  if (done.unsaved) payload["saved"] = false;
  return emit_task_event(task, "agent://done", std::move(payload));
}

Result<void> emit_error(std::uint64_t task, const std::string& message) {
  return emit_task_event(task, "agent://error", {{"message", message}});
}

Result<void> emit_cancelled(std::uint64_t task) {
  return emit_task_event(task, "agent://cancelled", json::object());
}

Result<void> emit_activity(std::uint64_t task, std::string_view label) {
  return emit_task_event(task, "agent://activity", {{"label", label}});
}

Result<void> emit_delta(std::uint64_t task, std::string_view text) {
  return emit_task_text_event(task, "agent://delta", "text", text);
}

Result<void> emit_openui(std::uint64_t task, std::string code, const std::string& title,
                         const std::optional<std::string>& page_id) {
  json payload{{"code", std::move(code)}, {"title", title}};
  if (page_id) payload["id"] = *page_id;
  return emit_task_event(task, "agent://openui", std::move(payload));
}

Result<void> emit_split(std::uint64_t task, const core::screen::TiledScreen& screen) {
  return emit_task_event(task, "agent://split", core::screen::screen_layout_json(screen));
}

Result<void> emit_split_closed(std::uint64_t task, const core::screen::TiledScreen& screen, std::uint64_t n) {
  json payload = core::screen::screen_layout_json(screen);
  payload["close"] = n;
  return emit_task_event(task, "agent://split", std::move(payload));
}

Result<void> emit_split_all_closed(std::uint64_t task) {
  return emit_task_event(task, "agent://split", {{"close", "all"}});
}

Result<void> emit_split_window(std::uint64_t task, const core::screen::TiledScreen& screen, std::uint64_t n,
                               const std::string& page_id, const std::string& title) {
  json payload = core::screen::screen_layout_json(screen);
  payload["index"] = n;
  payload["id"] = page_id;
  payload["title"] = title;
  return emit_task_event(task, "agent://split", std::move(payload));
}

Result<void> emit_theme(std::uint64_t task, const nlohmann::json& theme) {
  return emit_task_event(task, "agent://theme", theme);
}

Result<void> emit_design_system(std::uint64_t task, const std::string& name) {
  return emit_task_event(task, "agent://design-system", {{"name", name}});
}

Result<void> emit_choose(std::uint64_t task, const std::string& id, nlohmann::json options,
                         const std::optional<std::string>& like) {
  json payload{{"id", id}, {"task", task}, {"options", std::move(options)}};
  if (like) payload["like"] = *like;
  return emit_event("agent://choose", payload);
}

Result<void> emit_browser_open(std::uint64_t task, const nlohmann::json& url) {
  return emit_task_event(task, "browser://open", {{"url", url}});
}

}  // namespace doskel::app
