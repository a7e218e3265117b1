// A page's "media_access" request: the person's approval is asked of the
// approvals service, and only an approval leaves the mark that lets the web
// view's own camera or microphone request of the main window through
// (media_policy.hpp). The page's replaced getUserMedia is only its side.
#pragma once

#include <cstdint>
#include <functional>

#include "app/platform/launch/media_policy.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct MediaRequest {
  std::int64_t task = 0;
  bool audio = false;
  bool video = false;
};

// Answers once the person has decided; an error is a refusal. May block.
using MediaApprover = std::function<Result<void>(const MediaRequest&)>;

class MediaGate {
 public:
  MediaGate(MediaGrantMarks& marks, MediaApprover approver);
  // Any thread.
  Result<void> request(const MediaRequest& request);

 private:
  MediaGrantMarks& marks_;
  MediaApprover approver_;
};

// The process's gate over the process's marks; the approvals service puts
// its approver in at start. Without one every request is refused.
void set_media_approver(MediaApprover approver);
Result<void> approve_media_access(const MediaRequest& request);

}  // namespace doskel::app
