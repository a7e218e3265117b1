#include "app/desktop/widgets/desktop_widgets.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/dispatch/guards.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace {

constexpr auto kSaveDelay = std::chrono::milliseconds(800);

std::mutex& file_writer_turn() {
  static std::mutex turn;
  return turn;
}

std::unexpected<Error> unauthorized() { return std::unexpected(Error::refused("unauthorized")); }

// Process-wide, like the file it guards; the writer thread may outlive the
// registry at exit.
std::atomic<bool> save_pending{false};

}  // namespace

std::uint32_t next_desktop_widget_number() {
  static std::atomic<std::uint32_t> counter{0};
  return counter.fetch_add(1) + 1;
}

bool DesktopWidgets::matches(std::string_view window, std::string_view key) const {
  return check_widget_key(window, key).has_value();
}

Result<WidgetIdentity> DesktopWidgets::check_widget_key(std::string_view label, std::string_view key) const {
  // An empty key was never handed out: it proves nothing.
  if (key.empty()) return unauthorized();
  std::lock_guard lock(windows_lock_);
  for (const DesktopWidget& w : windows_)
    if (w.label == label && w.key == key) return WidgetIdentity{w.app_id, w.task_id};
  return unauthorized();
}

std::optional<std::string> DesktopWidgets::find_widget_label(std::int64_t app_id, bool app_window) const {
  std::lock_guard lock(windows_lock_);
  for (const DesktopWidget& w : windows_)
    if (w.app_id == app_id && w.app_window == app_window) return w.label;
  return std::nullopt;
}

bool DesktopWidgets::widget_windows_empty() const {
  std::lock_guard lock(windows_lock_);
  return windows_.empty();
}

std::vector<std::string> DesktopWidgets::labels() const {
  std::lock_guard lock(windows_lock_);
  std::vector<std::string> out;
  for (const DesktopWidget& w : windows_) out.push_back(w.label);
  return out;
}

std::optional<DesktopWidget> DesktopWidgets::hand_out_key(std::string_view label) {
  std::lock_guard lock(windows_lock_);
  const auto found = std::ranges::find(windows_, label, &DesktopWidget::label);
  if (found == windows_.end() || std::exchange(found->key_given, true)) return std::nullopt;
  return *found;
}

bool DesktopWidgets::set_pinned(std::string_view label, bool pinned) {
  std::lock_guard lock(windows_lock_);
  const auto found = std::ranges::find(windows_, label, &DesktopWidget::label);
  if (found == windows_.end()) return false;
  found->pinned = pinned;
  return true;
}

std::optional<DesktopWidget> DesktopWidgets::find_widget(std::string_view label) const {
  std::lock_guard lock(windows_lock_);
  const auto found = std::ranges::find(windows_, label, &DesktopWidget::label);
  if (found == windows_.end()) return std::nullopt;
  return *found;
}

std::size_t DesktopWidgets::count() const {
  std::lock_guard lock(windows_lock_);
  return windows_.size();
}

void DesktopWidgets::add(DesktopWidget widget) {
  std::lock_guard lock(windows_lock_);
  windows_.push_back(std::move(widget));
}

std::optional<DesktopWidget> DesktopWidgets::remove(std::string_view label) {
  std::lock_guard lock(windows_lock_);
  const auto found = std::ranges::find(windows_, label, &DesktopWidget::label);
  if (found == windows_.end()) return std::nullopt;
  DesktopWidget removed = std::move(*found);
  windows_.erase(found);
  return removed;
}

std::optional<DesktopWidget> DesktopWidgets::set_position(std::string_view label,
                                                          const WindowRect& position) {
  std::lock_guard lock(windows_lock_);
  const auto found = std::ranges::find(windows_, label, &DesktopWidget::label);
  if (found == windows_.end()) return std::nullopt;
  found->position = position;
  return *found;
}

std::vector<SavedWidget> DesktopWidgets::saved_widgets() const {
  std::lock_guard lock(windows_lock_);
  std::vector<SavedWidget> out;
  for (const DesktopWidget& w : windows_)
    if (!w.app_window) out.push_back({w.app_id, w.position, w.pinned});
  return out;
}

nlohmann::json DesktopWidgets::current_widget_theme() const {
  std::lock_guard lock(theme_lock_);
  return theme_;
}

void DesktopWidgets::set_theme(nlohmann::json theme) {
  std::lock_guard lock(theme_lock_);
  theme_ = std::move(theme);
}

std::vector<TrayItemHandle> DesktopWidgets::tray_items() const {
  std::lock_guard lock(tray_lock_);
  return tray_items_;
}

void DesktopWidgets::set_tray_items(std::vector<TrayItemHandle> items) {
  std::lock_guard lock(tray_lock_);
  tray_items_ = std::move(items);
}

bool DesktopWidgets::save_later(std::function<void()> save, std::function<void()> wait, Runner run) {
  if (save_pending.exchange(true)) return false;
  if (!wait) wait = [] { std::this_thread::sleep_for(kSaveDelay); };
  auto job = [save = std::move(save), wait = std::move(wait)] {
    wait();
    // A move after this point schedules another write.
    save_pending.store(false);
    save();
  };
  if (run)
    run(std::move(job));
  else
    std::thread(std::move(job)).detach();
  return true;
}

Result<void> guard_signed_in_unlocked(const AppState& state) {
  if (state.api && !state.api->is_signed_in()) return fail(Error::refused("signed_out"));
  return vault_lock_word(state);
}

std::filesystem::path app_icon_path(std::int64_t app_id) {
  return app_data_dir() / "apps" / (std::to_string(app_id) + ".ico");
}

std::string serialize_saved_widgets(const std::vector<SavedWidget>& widgets) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SavedWidget& w : widgets) {
    nlohmann::ordered_json entry;
    entry["app_id"] = w.app_id;
    if (w.position) {
      entry["x"] = w.position->x;
      entry["y"] = w.position->y;
      entry["w"] = w.position->w;
      entry["h"] = w.position->h;
    }
    if (w.pinned) entry["pinned"] = true;
    list.push_back(std::move(entry));
  }
  return list.dump(2);
}

void save_desktop_widgets(const DesktopWidgets& widgets, const std::filesystem::path& path) {
  std::lock_guard turn(file_writer_turn());
  const std::string text = serialize_saved_widgets(widgets.saved_widgets());
  (void)create_private_dir(path.parent_path());
  (void)write_file_atomically(path, text, 0600);
}

}  // namespace doskel::app
