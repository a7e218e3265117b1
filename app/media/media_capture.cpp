#include "media/media_capture.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

namespace doskel::app {
namespace {

struct GrantMarks {
  std::mutex lock;
  std::array<std::optional<MediaClock::time_point>, 2> slots;
};

GrantMarks& media_grant_marks() {
  static GrantMarks marks;
  return marks;
}

}  // namespace

void mark_media_grant(MediaKind kind, MediaClock::time_point when) {
  auto& marks = media_grant_marks();
  std::lock_guard guard(marks.lock);
  marks.slots[static_cast<int>(kind)] = when;
}

MediaDecision media_capture_policy(std::string_view window, MediaKind kind, MediaClock::time_point now) {
  if (window != "main") return MediaDecision::Default;
  std::optional<MediaClock::time_point> mark;
  {
    auto& marks = media_grant_marks();
    std::lock_guard guard(marks.lock);
    mark = std::exchange(marks.slots[static_cast<int>(kind)], std::nullopt);
  }
  if (!mark) return MediaDecision::Deny;
  return now - *mark <= std::chrono::seconds(10) ? MediaDecision::Grant : MediaDecision::Deny;
}

MediaDecision combine_media_decisions(MediaDecision microphone, MediaDecision camera) {
  if (microphone == MediaDecision::Grant && camera == MediaDecision::Grant) return MediaDecision::Grant;
  if (microphone == MediaDecision::Deny || camera == MediaDecision::Deny) return MediaDecision::Deny;
  return MediaDecision::Default;
}

}  // namespace doskel::app
