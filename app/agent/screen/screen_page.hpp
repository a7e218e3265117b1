// The standalone page made from what window 0 of a task shows, for saving,
// exporting and asking about the screen.
#pragma once

#include <cstdint>
#include <string>

#include "app/dispatch/args.hpp"
#include "base/error.hpp"
#include "core/screen/screen_record.hpp"

namespace doskel::app {

struct AppState;

struct ScreenPage {
  std::string title;
  std::string prompt;  // the request the page was made from; empty when unknown
  std::string html;
};

// Never waits for a running turn: while one holds the screen, the saved
// title and request stay unknown.
Result<ScreenPage> render_screen_page(AppState& state, std::uint64_t task_id,
                                      const core::screen::Screen& screen);

namespace args_detail {
template <>
struct Reader<core::screen::Screen> {
  static Result<core::screen::Screen> read(const nlohmann::json& v) { return core::screen::read_screen(v); }
};
}  // namespace args_detail

}  // namespace doskel::app
