// Whether a page may use the microphone or the camera. A grant is marked when
// the person approves a page's media access, and is good for one request of
// the main window within 10 seconds; the mark is used up by asking. Any
// thread may mark or ask.
#pragma once

#include <chrono>
#include <string_view>

namespace doskel::app {

enum class MediaKind { Microphone = 0, Camera = 1 };
enum class MediaDecision { Grant = 0, Deny = 1, Default = 2 };

using MediaClock = std::chrono::steady_clock;

void mark_media_grant(MediaKind kind, MediaClock::time_point when = MediaClock::now());

// Windows other than "main" get the system's default handling.
MediaDecision media_capture_policy(std::string_view window, MediaKind kind,
                                   MediaClock::time_point now = MediaClock::now());

// A request for both devices asks once for each and is granted only when both
// are; a deny of either denies it.
MediaDecision combine_media_decisions(MediaDecision microphone, MediaDecision camera);

}  // namespace doskel::app
