/*
 * Keeps one optional time stamp per device kind and turns it into a decision. Marking stores the
 * current time; deciding removes the stamp and compares its age with the window, so one approval
 * serves one request. The free functions share a single process-wide object.
 */
#include "app/platform/launch/media_policy.hpp"

#include <utility>

namespace doskel::app {
namespace {
constexpr auto kGrantWindow = std::chrono::seconds(10);

std::optional<std::size_t> slot_of(MediaKind kind) {
  switch (kind) {
    case MediaKind::microphone:
      return 0;
    case MediaKind::camera:
      return 1;
  }
  // Reached for a value outside the enumerators; marking then does nothing and deciding falls back
  // to the system default.
  return std::nullopt;
}
}  // namespace

MediaGrantMarks::MediaGrantMarks(Clock clock) : clock_(std::move(clock)) {}

void MediaGrantMarks::mark(MediaKind kind) {
  const auto slot = slot_of(kind);
  if (!slot) return;
  std::lock_guard guard(lock_);
  // A second approval replaces the first and restarts the window; approvals do not add up.
  marks_[*slot] = clock_();
}

MediaDecision MediaGrantMarks::decide(std::string_view window_label, MediaKind kind) {
  const auto slot = slot_of(kind);
  if (window_label != "main" || !slot) return MediaDecision::system_default;
  std::lock_guard guard(lock_);
  // The mark is used up even when it proves too old. One set at 0 s is granted at 10 s and denied
  // at 11 s.
  const auto mark = std::exchange(marks_[*slot], std::nullopt);
  if (!mark) return MediaDecision::deny;
  return clock_() - *mark <= kGrantWindow ? MediaDecision::grant : MediaDecision::deny;
}

MediaDecision MediaGrantMarks::decide_both(std::string_view window_label) {
  const MediaDecision microphone = decide(window_label, MediaKind::microphone);
  // Asked even after a microphone denial, so no camera mark is left over for a later request.
  const MediaDecision camera = decide(window_label, MediaKind::camera);
  if (microphone == MediaDecision::grant && camera == MediaDecision::grant) return MediaDecision::grant;
  if (microphone == MediaDecision::deny || camera == MediaDecision::deny) return MediaDecision::deny;
  return MediaDecision::system_default;
}

MediaGrantMarks& media_grant_marks() {
  static MediaGrantMarks marks;
  return marks;
}

void mark_media_grant(MediaKind kind) { media_grant_marks().mark(kind); }

MediaDecision media_capture_policy(std::string_view window_label, MediaKind kind) {
  return media_grant_marks().decide(window_label, kind);
}

MediaDecision media_capture_policy_both(std::string_view window_label) {
  return media_grant_marks().decide_both(window_label);
}

}  // namespace doskel::app
