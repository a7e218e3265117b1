#include "app/agent/turn/windows/read_window.hpp"

#include "app/state/app_state.hpp"

namespace doskel::app {

std::optional<core::screen::AppPage> window_zero_library_app(AppState& state,
                                                             const std::optional<CurrentApp>& screen_app) {
  if (!screen_app || !state.store) return std::nullopt;
  auto app = state.store->get(screen_app->id);
  if (!app || !*app) return std::nullopt;
  return core::screen::AppPage{(*app)->title, (*app)->html};
}

ToolAnswer read_window(TurnState& turn, const nlohmann::json& input,
                       const core::screen::TiledScreen& screen) {
  std::optional<core::screen::AppPage> zero;
  if (turn.page)
    zero = core::screen::AppPage{turn.page->title, turn.page->html};
  else
    zero = window_zero_library_app(turn.app(), turn.screen_app);
  auto text = core::screen::read_window_text(screen, input, zero);
  if (!text) return {text.error().message, true};
  return {std::move(*text), false};
}

}  // namespace doskel::app
