/*
 * Keeps the last rectangle of each app's window in memory and mirrors the map to a JSON file.
 * Lookups and updates work on the map, which is filled from the file on first use. An update
 * starts a detached writer thread unless one is still waiting; after the delay that thread turns
 * the map into text under the map's lock and writes the file outside it. The destructor waits for
 * those threads, since they use the object.
 */
#include "app/desktop/windows/app_window_rects.hpp"

#include <charconv>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/platform/settings/bounded_read.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace {

// Counted from the move that starts the writer and not restarted by later ones: moves at 0, 300
// and 700 ms share one write at about 800 ms.
constexpr auto kSaveDelay = std::chrono::milliseconds(800);
// Far more than the rectangles of every app a library holds.
constexpr std::size_t kMaxRectsFileBytes = 4 * 1024 * 1024;

template <typename T>
std::optional<T> read_number(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // Non-negative integers parse as unsigned, and one above the int64_t range would turn negative
  // if read as signed.
  if (found->is_number_unsigned()) {
    const auto v = found->get<std::uint64_t>();
    if (v > std::uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  const auto v = found->get<std::int64_t>();
  if (v < std::int64_t(std::numeric_limits<T>::min()) || v > std::int64_t(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

std::string serialize_app_window_rects(const AppRects& rects) {
  // Keeps insertion order; a plain json object would sort its keys as text, putting 10 before 9
  // and h before x.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [app, r] : rects)
    out[std::to_string(app)] = nlohmann::ordered_json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
  return out.dump(2);
}

std::optional<AppRects> parse_app_window_rects(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  AppRects out;
  for (const auto& [key, value] : json.items()) {
    std::int64_t app = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), app);
    // The whole key has to be a number: 12a stops early, and an empty key is an error.
    if (error != std::errc() || end != key.data() + key.size() || !value.is_object()) return std::nullopt;
    const auto x = read_number<std::int32_t>(value, "x");
    const auto y = read_number<std::int32_t>(value, "y");
    const auto w = read_number<std::uint32_t>(value, "w");
    const auto h = read_number<std::uint32_t>(value, "h");
    if (!x || !y || !w || !h) return std::nullopt;
    out[app] = WindowRect{*x, *y, *w, *h};
  }
  return out;
}

AppWindowRects::AppWindowRects(std::filesystem::path file, std::function<void()> wait)
    : file_(std::move(file)), wait_(std::move(wait)) {
  if (!wait_) wait_ = [] { std::this_thread::sleep_for(kSaveDelay); };
}

AppWindowRects::~AppWindowRects() {
  std::unique_lock hold(writers_lock_);
  writers_done_.wait(hold, [this] { return writers_ == 0; });
}

AppRects& AppWindowRects::loaded() {
  if (!rects_) {
    const auto text = read_small_regular_file(file_, kMaxRectsFileBytes);
    std::optional<AppRects> read;
    if (text && *text) read = parse_app_window_rects(**text);
    // Set even when the read or the parse fails, so the file is not tried again.
    rects_ = read.value_or(AppRects{});
  }
  return *rects_;
}

std::optional<WindowRect> AppWindowRects::find(std::int64_t app_id) {
  std::lock_guard hold(lock_);
  const auto& rects = loaded();
  const auto found = rects.find(app_id);
  if (found == rects.end()) return std::nullopt;
  return found->second;
}

bool AppWindowRects::remember(std::int64_t app_id, const WindowRect& rect) {
  {
    std::lock_guard hold(lock_);
    loaded()[app_id] = rect;
  }
  // Tested after the map has changed: a writer that has not yet cleared the flag will still copy
  // this rectangle.
  if (save_pending_.exchange(true)) return false;
  {
    std::lock_guard hold(writers_lock_);
    // Counted before the thread starts, or the destructor could see zero and return while the
    // thread is about to run.
    ++writers_;
  }
  std::thread([this] {
    wait_();
    // A move after this point schedules another write.
    save_pending_.store(false);
    save();
    // Held through the notify, so the destructor cannot get past its wait while writers_done_ is
    // still in use.
    std::lock_guard hold(writers_lock_);
    --writers_;
    writers_done_.notify_all();
  }).detach();
  return true;
}

void AppWindowRects::save() {
  // Taken before the map is copied, so a slower writer cannot put an older copy over a newer one.
  std::lock_guard turn(writer_turn_);
  std::string text;
  {
    std::lock_guard hold(lock_);
    text = serialize_app_window_rects(loaded());
  }
  (void)create_private_dir(file_.parent_path());
  (void)write_file_atomically(file_, text, 0600);
}

std::filesystem::path app_windows_file_path() { return app_data_dir() / "app-windows.json"; }

AppWindowRects& app_window_rects() {
  // Never destroyed: a writer thread may still run at exit.
  static auto* rects = new AppWindowRects(app_windows_file_path());
  return *rects;
}

}  // namespace doskel::app
