// Whether a page in the main window may use the microphone or the camera.
// The person's approval of a page's media request leaves a mark; the next
// request of that kind within 10 s takes the mark and is granted, any other
// request of the main window is denied. Other windows get the web view's
// own handling.
//
// Any thread may call; the marks sit behind their own lock.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace doskel::app {

enum class MediaKind { microphone = 0, camera = 1 };
enum class MediaDecision { grant = 0, deny = 1, system_default = 2 };

class MediaGrantMarks {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit MediaGrantMarks(Clock clock = [] { return std::chrono::steady_clock::now(); });

  void mark(MediaKind kind);
  MediaDecision decide(std::string_view window_label, MediaKind kind);
  // A request for both devices takes both marks; granted only when both are.
  MediaDecision decide_both(std::string_view window_label);

 private:
  Clock clock_;
  std::mutex lock_;
  std::array<std::optional<std::chrono::steady_clock::time_point>, 2> marks_;
};

MediaGrantMarks& media_grant_marks();
void mark_media_grant(MediaKind kind);
MediaDecision media_capture_policy(std::string_view window_label, MediaKind kind);
MediaDecision media_capture_policy_both(std::string_view window_label);

}  // namespace doskel::app
