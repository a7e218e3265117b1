#include "app/agent/turn/windows/place_window.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/state/events/agent_events.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/state/app_state.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "core/connectors/app_library/app_library_tools.hpp"
#include "store/text/app_title.hpp"

namespace doskel::app {

namespace {

using core::screen::Place;
using core::screen::Side;
using core::screen::TiledScreen;
using nlohmann::json;

using tool_answers::error;
using tool_answers::ok;

// The smallest window a page is usable in, on the main window's own size;
// the tree only knows shares, so sizes are judged on that stage.
constexpr double kStageWidth = 1280, kStageHeight = 800;
constexpr double kMinWidth = 120, kMinHeight = 80;

std::vector<core::screen::WindowRect> too_small_windows(const TiledScreen& screen) {
  std::vector<core::screen::WindowRect> small;
  for (const auto& rect : core::screen::window_rects(screen.tree))
    if (rect.width * kStageWidth / 100 < kMinWidth || rect.height * kStageHeight / 100 < kMinHeight)
      small.push_back(rect);
  return small;
}

// Nested splits halve a window again and again until it is gone: a split
// that leaves a window too small to use is refused, with what to do instead.
std::optional<std::string> split_too_small(const TiledScreen& before, const TiledScreen& after) {
  const auto was_small = too_small_windows(before);
  for (const auto& rect : too_small_windows(after)) {
    const bool known = std::any_of(was_small.begin(), was_small.end(),
                                   [&](const auto& old) { return old.window == rect.window; });
    if (known) continue;
    const auto px = [](double percent, double stage) {
      return std::to_string(static_cast<long>(std::lround(percent * stage / 100)));
    };
    return "Window " + std::to_string(rect.window) + " would be only about " + px(rect.width, kStageWidth) +
           " \u00d7 " + px(rect.height, kStageHeight) +
           " pixels on a 1280 \u00d7 800 screen, smaller than the 120 \u00d7 80 a window needs, so nothing "
           "changed. Place it beside a larger window, or close or reuse a window first.";
  }
  return std::nullopt;
}

// The member when present and not null.
const json* given(const json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  return it == input.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::uint64_t> whole_number(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d >= 0 && d < 1e15 && std::floor(d) == d) return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<Side> side_word(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string word = ascii_lower(trim_unicode_space(value.get_ref<const std::string&>()));
  if (word == "down") return Side::Below;
  if (word == "up") return Side::Above;
  return core::screen::side_from_name(word);
}

// The placement (none when neither `beside` nor `side` is given), or the refusal.
Result<std::optional<Place>> read_placement(const json& input) {
  const json* beside = given(input, "beside");
  const json* side = given(input, "side");
  if (!beside && !side) return std::nullopt;
  const std::optional<std::uint64_t> number = beside ? whole_number(*beside) : std::nullopt;
  if (!number) return fail("`beside` must be a window number (0 is the app) and goes with `side`.");
  const std::optional<Side> where = side ? side_word(*side) : std::nullopt;
  if (!where) return fail("`side` must be right, left, below or above and goes with `beside`.");
  return Place{*number, *where};
}

Result<std::optional<double>> read_share(const json& input) {
  const json* share = given(input, "share");
  if (!share) return std::nullopt;
  if (share->is_number()) {
    const double percent = share->get<double>();
    if (percent >= 5 && percent <= 95) return percent;
  }
  return fail("`share` must be a percentage from 5 to 95.");
}

}  // namespace

ToolAnswer place_window(AppState& state, std::uint64_t task_id, const json& input, TiledScreen& screen) {
  const std::uint64_t columns = state.config.with([](const Config& config) { return config.window_columns; });
  if (given(input, "widths") || given(input, "heights"))
    return error(
        "`widths` and `heights` are not used any more: place a window with `beside` + `side`, and size it "
        "with `share`.");
  auto placement = read_placement(input);
  if (!placement) return error(placement.error().message);
  auto share = read_share(input);
  if (!share) return error(share.error().message);
  const bool has_window = given(input, "window") != nullptr;
  const json* close_value = given(input, "close");
  const bool close = close_value && close_value->is_boolean() && close_value->get<bool>();

  if (close && !has_window) {
    core::screen::screen_clear_windows(screen);
    (void)emit_split_all_closed(task_id);
    return ok("Every extra window is closed; only the app is on screen.");
  }
  if (close) {
    auto n = core::screen::parse_window_number(input, 1);
    if (!n) return error(n.error().message);
    if (auto closed = core::screen::screen_close_window(screen, *n); !closed)
      return error(closed.error().message);
    (void)emit_split_closed(task_id, screen, *n);
    return ok("Window " + std::to_string(*n) + " is closed. " + core::screen::describe_screen(screen));
  }

  // Every change below works on a copy: a refused step leaves the screen as it was.
  TiledScreen copy = core::screen::clone_screen(screen);
  const json* html = given(input, "html");
  if (html && html->is_string() && !utf8_is_blank(html->get_ref<const std::string&>())) {
    auto n = core::screen::parse_window_number(input, 1);
    if (!n) return error(n.error().message);
    const json* title = given(input, "title");
    const std::string& page = html->get_ref<const std::string&>();
    if (page.size() > core::kAppHtmlLimit) return error(core::page_too_large_text(page.size(), "split_ui"));
    std::string shown = store::app_display_title(
        title && title->is_string() ? title->get_ref<const std::string&>() : std::string(), page, "");
    auto put = core::screen::screen_put_window(copy, *n, core::screen::Window{std::move(shown), page, false},
                                               *placement, columns);
    if (!put) return error(put.error().message);
    if (*put || *placement)
      if (auto small = split_too_small(screen, copy)) return error(std::move(*small));
    if (*share)
      if (auto sized = core::screen::screen_set_share(copy, *n, **share); !sized)
        return error(sized.error().message);
    screen = std::move(copy);
    emit_screen_windows(state, task_id, screen, *n);
    return ok("Window " + std::to_string(*n) + " is open. " + core::screen::describe_screen(screen));
  }

  if (!has_window || (!*placement && !*share))
    return error(
        "Give `html` to open a window, `window` with `beside` + `side` to move it or with `share` to size "
        "it, "
        "or `close: true`.");
  auto n = core::screen::parse_window_number(input, 1);
  if (!n) return error(n.error().message);
  if (*placement) {
    if (auto moved = core::screen::screen_move_window(copy, *n, **placement); !moved)
      return error(moved.error().message);
    if (auto small = split_too_small(screen, copy)) return error(std::move(*small));
  }
  if (*share)
    if (auto sized = core::screen::screen_set_share(copy, *n, **share); !sized)
      return error(sized.error().message);
  screen = std::move(copy);
  (void)emit_split(task_id, screen);
  return ok(core::screen::describe_screen(screen));
}

}  // namespace doskel::app
