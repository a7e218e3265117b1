// The executor's side of a page's microphone or camera request: once the
// person approved it, the grant's time is stamped per kind so the main
// window's capture decision lets one capture start within 10 s.
#pragma once

#include "app/platform/launch/media_policy.hpp"
#include "app/agent/tools/exec/exec_support.hpp"

namespace doskel::app::tools {

struct MediaAccessArgs {
  bool audio = false;
  bool video = false;
};

// A kind not asked for keeps whatever mark it held.
void record_media_grant(bool audio, bool video, MediaGrantMarks& marks = media_grant_marks());

// {"granted": true}
ojson exec_media_access(const MediaAccessArgs& args, MediaGrantMarks& marks = media_grant_marks());

}  // namespace doskel::app::tools
