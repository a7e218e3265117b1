/*
 * Turns the main window's saved state into JSON text and back, and reads and writes the file that
 * holds it. Reading gives a state only when all its members are there and fit their types. Writing
 * goes through one lock shared by the whole process, asks for the state while holding it, and then
 * replaces the file.
 */
#include "app/desktop/windows/window_state_file.hpp"

#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/platform/settings/bounded_read.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;

// Refuses instead of wrapping: 4294967296 would otherwise become a width of 0, and -1 one of
// 4294967295. A number written with a fraction, such as 3.0, is refused too.
template <class Int>
std::optional<Int> fitting(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(v);
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto v = value.get<std::int64_t>();
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
    return std::nullopt;
  return static_cast<Int>(v);
}

std::mutex& writer_turn() {
  // One lock whatever the path, made on first use.
  static std::mutex turn;
  return turn;
}

}  // namespace

std::filesystem::path window_state_file_path() { return app_data_dir() / "window-state.json"; }

std::string serialize_window_state(const SavedWindowState& state) {
  // Built by hand to fix the member order, which a json object would sort by name; numbers and
  // true or false need no escaping.
  return "{\n  \"x\": " + std::to_string(state.rect.x) + ",\n  \"y\": " + std::to_string(state.rect.y) +
         ",\n  \"w\": " + std::to_string(state.rect.w) + ",\n  \"h\": " + std::to_string(state.rect.h) +
         ",\n  \"maximized\": " + (state.maximized ? "true" : "false") + "\n}";
}

std::optional<SavedWindowState> parse_window_state(std::string_view text) {
  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  const auto x = object.find("x"), y = object.find("y"), w = object.find("w"), h = object.find("h"),
             maximized = object.find("maximized");
  if (x == object.end() || y == object.end() || w == object.end() || h == object.end() ||
      maximized == object.end() || !maximized->is_boolean())
    return std::nullopt;
  const auto xv = fitting<std::int32_t>(*x), yv = fitting<std::int32_t>(*y);
  const auto wv = fitting<std::uint32_t>(*w), hv = fitting<std::uint32_t>(*h);
  if (!xv || !yv || !wv || !hv) return std::nullopt;
  return SavedWindowState{{*xv, *yv, *wv, *hv}, maximized->get<bool>()};
}

std::optional<SavedWindowState> read_window_state(const std::filesystem::path& path) {
  // One small object: anything larger is not ours.
  auto text = read_small_regular_file(path, 64 * 1024);
  // The read can fail or answer without a text; both count as no saved state.
  if (!text || !*text) return std::nullopt;
  return parse_window_state(**text);
}

Result<void> write_window_state(const std::filesystem::path& path,
                                const std::function<std::optional<SavedWindowState>()>& current) {
  std::lock_guard turn(writer_turn());
  // Runs with the lock held, so it must not call write_window_state itself: the mutex is not
  // recursive.
  const auto state = current();
  // Having no state counts as success and leaves an existing file as it was.
  if (!state) return {};
  (void)create_private_dir(path.parent_path());
  return write_file_atomically(path, serialize_window_state(*state), 0600);
}

}  // namespace doskel::app
