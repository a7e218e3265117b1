/*
 * Joins a person's approval to the grant marks: a request goes to the approver, and its success
 * marks each device asked for. The process-wide approver sits behind a lock and can be replaced at
 * any time.
 */
#include "app/platform/launch/media_gate.hpp"

#include <mutex>
#include <utility>

namespace doskel::app {
namespace {

std::mutex approver_lock;
MediaApprover process_approver;

}  // namespace

MediaGate::MediaGate(MediaGrantMarks& marks, MediaApprover approver)
    : marks_(marks), approver_(std::move(approver)) {}

Result<void> MediaGate::request(const MediaRequest& request) {
  if (!request.audio && !request.video) return fail("Ask for the microphone, the camera or both.");
  if (!approver_) return fail("Camera and microphone cannot be approved here.");
  // A refusal returns before any mark is set.
  if (auto approved = approver_(request); !approved) return approved;
  if (request.audio) marks_.mark(MediaKind::microphone);
  if (request.video) marks_.mark(MediaKind::camera);
  return {};
}

void set_media_approver(MediaApprover approver) {
  std::lock_guard guard(approver_lock);
  process_approver = std::move(approver);
}

Result<void> approve_media_access(const MediaRequest& request) {
  MediaApprover approver;
  {
    std::lock_guard guard(approver_lock);
    // Copied so the lock is released before the call, which may block; holding it would stall
    // other requests and the setter.
    approver = process_approver;
  }
  return MediaGate(media_grant_marks(), std::move(approver)).request(request);
}

}  // namespace doskel::app
